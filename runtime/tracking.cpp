// The tracking registry. SWIG's @__trackings__ Hash (pointer key => wrapper address, both Integers)
// is shared with every module of the runtime and writable from Ruby, so nothing read from it is ever
// dereferenced: the wrappers themselves are kept in an ObjectSpace::WeakMap that Ruby code cannot
// name, and the Hash is only asked whether it still holds what a tracker wrote. The Hash and the map
// belong to the main Ractor, and only the main Ractor touches them. Free functions touch neither:
// they queue the pointer, and the main Ractor runs the queue before its next tracking operation.
#include "runtime/tracking.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "runtime/data_object.h"
#include "runtime/quiet_read.h"
#include "runtime/ractors.h"
#include "runtime/runtime_module.h"

namespace {
VALUE trackings = Qnil;  // registered as a GC root: the Hash itself may move when compacting

// The WeakMap from map key to tracked wrapper, shared with the other modules of the runtime through
// SWIG's hidden instance variable (or this module's own when SWIG is frozen), and its [] and []=
// taken at load: redefining WeakMap's methods afterwards runs no Ruby code inside a lookup. Roots,
// so pinned. Entries vanish by themselves when their wrapper is collected.
VALUE tracked = Qnil;
VALUE tracked_get = Qnil;
VALUE tracked_set = Qnil;
ID id_tracked_as = 0;

// Before Ruby 3.3 a WeakMap forgets a key through the finalizer of every value ever stored under it,
// also after []= gave the key a newer value: the finalizer of a dead wrapper deletes the key that now
// holds its live successor. A successor made while a predecessor's free function has yet to run is
// therefore held here, strongly, until that free function has run (and the finalizer with it), and
// then stored in the map again. Rooted, hidden; only this module's C code reads it.
constexpr bool map_forgets_by_finalizer = RUBY_API_VERSION_CODE < 30300;
VALUE held = Qnil;

// What the free functions leave for the main Ractor, per pointer: how many of this module's tracked
// wrappers of it exist (made, their free function not yet run through the queue), and how many of their
// free functions ran since the last queue run. A record is linked into the queue by its first free, so
// a free function neither allocates nor touches Ruby for a pointer this module wrapped. Frees of
// pointers without a record (wrappers that another module made and this one disowned, or a removal
// called by hand) queue a node of plain malloc. Everything behind the lock is plain memory, and the
// lock is never held across an interpreter call, so a free function on any thread only waits for a
// few instructions of the main Ractor.
struct pointer_record {
  void* ptr;
  long wrappers;
  long frees;
  pointer_record* next_queued;
  bool held;  // a wrapper of ptr is in held: only then does a map miss look there
};
struct queued_node {
  void* ptr;
  queued_node* next;
};
std::mutex queue_lock;
// Never destroyed: free functions may run until the interpreter's very last sweep.
std::unordered_map<void*, pointer_record>& records = *new std::unordered_map<void*, pointer_record>();
pointer_record* queued_records = nullptr;
queued_node* queued_nodes = nullptr;
// Frees queued (records' frees plus nodes); written under the lock, read without it to skip an empty queue.
std::atomic<std::size_t> queued_count{0};

// The map's key for ptr, always a Fixnum: the WeakMap compares keys by identity, so a Bignum would
// never be found again. The rare addresses beyond the Fixnum range (none in user space) share keys
// by halving; whoever reads an entry checks the wrapper's pointer.
VALUE map_key(void* ptr) {
  long address = reinterpret_cast<long>(ptr);
  return FIXABLE(address) ? LONG2FIX(address) : LONG2FIX(address >> 1);
}

// Integer equality without any method call: Fixnums by identity, Bignums by value.
bool same_integer(VALUE a, VALUE b) {
  if (a == b) return true;
  return RB_TYPE_P(a, T_BIGNUM) && RB_TYPE_P(b, T_BIGNUM) && RTEST(rb_big_eq(a, b));
}

// A wrapper's record of the Hash value its tracker wrote: a hidden one-element Array in a hidden
// instance variable, so that it stays writable when Ruby freezes the wrapper. nil when there is none.
VALUE written_cell(VALUE object) {
  VALUE cell = rb_ivar_get(object, id_tracked_as);
  return RB_TYPE_P(cell, T_ARRAY) && RBASIC_CLASS(cell) == 0 && RARRAY_LEN(cell) == 1 ? cell : Qnil;
}

void remember_written(VALUE object, VALUE value) {
  VALUE cell = written_cell(object);
  if (!NIL_P(cell)) {
    rb_ary_store(cell, 0, value);
  } else if (!RB_OBJ_FROZEN(object)) {
    cell = rb_ary_new_from_args(1, value);
    rb_obj_hide(cell);
    rb_ivar_set(object, id_tracked_as, cell);
  }
}

// Whether object is a wrapper of the convention holding ptr; runs no Ruby code.
bool wraps(VALUE object, void* ptr) {
  return RB_TYPE_P(object, T_DATA) && data_object_is_wrapper(object) && data_object_pointer(object) == ptr;
}

// Ruby 3.1's WeakMap is not safe while other Ractors allocate: the main Ractor writing one then
// crashes the interpreter. So once a Ractor has started there, nothing is written to the map: a new
// entry is refused (finding a live wrapper still works), and held wrappers stay held. Later Rubies'
// WeakMaps hold.
bool map_writable() { return !map_forgets_by_finalizer || only_main_ractor_started(); }

void require_single_ractor_map() {
  if (map_writable()) return;
  static const char name[] = "UnsafeError";
  VALUE unsafe_error = rb_const_get(rb_cRactor, rb_intern2(name, sizeof name - 1));
  rb_raise(unsafe_error,
           "object tracking is not available on this Ruby once a Ractor has started: its ObjectSpace::WeakMap "
           "is not safe while other Ractors run (that of Ruby 3.3 and later is)");
}

// Whether ptr's record says a wrapper of it is held, and setting that.
bool marked_held(void* ptr) {
  std::lock_guard<std::mutex> locked(queue_lock);
  auto found = records.find(ptr);
  return found != records.end() && found->second.held;
}

void mark_held(void* ptr, bool is_held) {
  std::lock_guard<std::mutex> locked(queue_lock);
  auto found = records.find(ptr);
  if (found != records.end()) found->second.held = is_held;
}

// Whether no wrapper of ptr is counted but the one held.
bool predecessors_gone(void* ptr) {
  std::lock_guard<std::mutex> locked(queue_lock);
  auto found = records.find(ptr);
  return found == records.end() || found->second.wrappers <= 1;
}

// The index in held of the wrapper held for ptr, or -1; a pointer its record does not mark costs no
// scan. Only this module's C code puts wrappers it made into held, so what each one holds is all there
// is to compare.
long held_index(void* ptr) {
  if (!map_forgets_by_finalizer || !marked_held(ptr)) return -1;
  for (long i = 0; i < RARRAY_LEN(held); ++i) {
    if (data_object_pointer(RARRAY_AREF(held, i)) == ptr) return i;
  }
  return -1;
}

// The object tracked for ptr: the map's, else the one held for it; a special constant when none.
VALUE tracked_object(void* ptr) {
  VALUE key = map_key(ptr);
  VALUE found = rb_method_call(1, &key, tracked_get);
  if (!RB_SPECIAL_CONST_P(found) || RARRAY_LEN(held) == 0) return found;
  long i = held_index(ptr);
  return i < 0 ? Qnil : RARRAY_AREF(held, i);
}

void map_store(void* ptr, VALUE object) {
  VALUE entry[2] = {map_key(ptr), object};
  rb_method_call(2, entry, tracked_set);
}

// Whether the Hash value v is the one written for object, the tracked wrapper of ptr, and whether it
// is its current address.
struct entry_state {
  bool current;
  bool written;
};
entry_state state_of(VALUE v, VALUE object, void* ptr, VALUE cell) {
  VALUE address = pointer_key(reinterpret_cast<void*>(object));
  bool current = same_integer(v, address);
  bool own = !NIL_P(cell) && same_integer(v, RARRAY_AREF(cell, 0)) && wraps(object, ptr);
  return {current, current || own};
}

// Takes one queued free off the queue: false when none is left. The record's wrapper is counted out,
// and the record goes once nothing of it is left; *last says whether no other wrapper of the pointer
// is counted any more.
bool take_queued(void** ptr, bool* last) {
  std::lock_guard<std::mutex> locked(queue_lock);
  if (pointer_record* record = queued_records) {
    *ptr = record->ptr;
    if (--record->frees == 0) queued_records = record->next_queued;
    if (record->wrappers > 0) --record->wrappers;
    *last = record->wrappers <= 1;
    if (record->wrappers == 0 && record->frees == 0) records.erase(record->ptr);
    queued_count.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }
  if (queued_node* node = queued_nodes) {
    queued_nodes = node->next;
    *ptr = node->ptr;
    *last = false;
    std::free(node);
    queued_count.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

// Set while a release stores its wrapper in the map, which can run Ruby code that raises: the next
// queue run then releases every held wrapper whose predecessors are gone. Main Ractor only.
bool release_interrupted = false;

// A wrapper held for ptr whose predecessors are all freed goes back into the map, and is held no more.
void release_held(void* ptr) {
  if (!map_writable()) return;
  long i = held_index(ptr);
  if (i < 0) return;
  VALUE object = RARRAY_AREF(held, i);
  release_interrupted = true;
  map_store(ptr, object);
  release_interrupted = false;
  // Found again: the store may have run Ruby code that changed held.
  i = held_index(ptr);
  if (i >= 0) rb_ary_delete_at(held, i);
  mark_held(ptr, false);
}

// Releases what an interrupted release left held, from the end, as releasing shortens held.
void retry_releases() {
  for (long i = RARRAY_LEN(held) - 1; i >= 0; --i) {
    if (i >= RARRAY_LEN(held)) continue;
    void* ptr = data_object_pointer(RARRAY_AREF(held, i));
    if (predecessors_gone(ptr)) release_held(ptr);
  }
}

// Entries written so far. A removal reads the Hash and the map through calls that can run Ruby code,
// which may enter a new wrapper (another thread's, a finalizer's): what it read is then stale, and the
// entry stays (lookups verify entries). Main Ractor only.
unsigned long entries_written = 0;

// One queued free of ptr: its entry goes unless the live tracked wrapper of ptr holds it.
void run_removal(void* ptr, bool last) {
  if (last && RARRAY_LEN(held) > 0) release_held(ptr);
  unsigned long written_before = entries_written;
  VALUE key = pointer_key(ptr);
  VALUE value = rb_hash_lookup2(trackings, key, Qundef);
  if (value == Qundef) return;
  VALUE object = tracked_object(ptr);
  if (wraps(object, ptr) && state_of(value, object, ptr, written_cell(object)).written) return;
  if (entries_written != written_before) return;
  // The lookup may have run Ruby code that froze the Hash; rb_hash_delete would ignore the freeze.
  if (!RB_OBJ_FROZEN(trackings)) rb_hash_delete(trackings, key);
}

// Runs the queue, one removal at a time: a Hash operation can meet Ruby code (a colliding key's
// eql? or hash), which may raise, losing at most the removal it interrupted (its entry then stays,
// and lookups verify entries), or start another run, which takes the next ones. A frozen Hash is
// left alone: its removals wait.
void run_pending_removals() {
  if (map_forgets_by_finalizer && release_interrupted) {
    release_interrupted = false;
    retry_releases();
  }
  if (queued_count.load(std::memory_order_acquire) == 0) return;
  void* ptr;
  bool last;
  while (!RB_OBJ_FROZEN(trackings) && take_queued(&ptr, &last)) run_removal(ptr, last);
}

// Raised before anything is touched; the callers' frames own nothing.
void require_main_ractor(const char* operation) {
  if (on_main_ractor()) return;
  // The class has no public handle; its constant is shareable, so any Ractor may read it. rb_intern2,
  // unlike the rb_intern macro, keeps no unsynchronised static cache of its own.
  static const char name[] = "UnsafeError";
  VALUE unsafe_error = rb_const_get(rb_cRactor, rb_intern2(name, sizeof name - 1));
  rb_raise(unsafe_error, "object tracking (%s of SWIG's @__trackings__) is only available on the main Ractor",
           operation);
}

// Counts a new tracked wrapper of ptr made by this module: 1 when an earlier one is still counted, 0
// when none is, -1 when no memory is left for the record.
int count_wrapper(void* ptr) {
  std::lock_guard<std::mutex> locked(queue_lock);
  try {
    pointer_record& record = records.emplace(ptr, pointer_record{ptr, 0, 0, nullptr, false}).first->second;
    return record.wrappers++ > 0 ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// Whether map is one of the interpreter's own weak maps, told by its data type, which Ruby cannot
// write: a constant ObjectSpace::WeakMap reassigned before the load makes whatever its class makes.
bool is_weak_map(VALUE map) {
  if (!RB_TYPE_P(map, T_DATA) || !RTYPEDDATA_P(map)) return false;
  const char* name = RTYPEDDATA_TYPE(map)->wrap_struct_name;
  return name != nullptr && std::strcmp(name, "weakmap") == 0;
}

// Refuses a tracking map that could run Ruby code inside a tracking operation: one that is no weak map,
// one with a singleton class, and one whose [] or []= (its class's, a subclass's or a prepended module's)
// is not the interpreter's own (redefined before the first load, which rb_obj_method would capture).
void check_tracked_map(VALUE map, bool made) {
  if (!is_weak_map(map)) {
    if (made) {
      rb_raise(rb_eTypeError,
               "ObjectSpace::WeakMap is not the interpreter's weak map (it made a %s): "
               "%s's tracking map cannot be made",
               rb_obj_classname(map), contract::runtime_module);
    }
    rb_raise(rb_eTypeError, "%s's hidden tracking map must be an ObjectSpace::WeakMap, not %s",
             contract::runtime_module, rb_obj_classname(map));
  }
  VALUE klass = RBASIC_CLASS(map);
  if (FL_TEST(klass, FL_SINGLETON)) {
    rb_raise(rb_eTypeError,
             "%s's hidden tracking map must be a plain ObjectSpace::WeakMap (no subclass, no singleton class)",
             contract::runtime_module);
  }
  if (!rb_method_basic_definition_p(klass, rb_intern("[]")) || !rb_method_basic_definition_p(klass, rb_intern("[]="))) {
    rb_raise(rb_eTypeError,
             "%s's hidden tracking map must use ObjectSpace::WeakMap's own [] and []=, which Ruby code redefined",
             contract::runtime_module);
  }
}

void init_tracked_map() {
  ID ivar = rb_intern(contract::tracked_map_ivar);
  VALUE found = rb_ivar_get(runtime_module(), ivar);
  if (!NIL_P(found)) check_tracked_map(found, false);
  if (NIL_P(tracked)) {
    rb_gc_register_address(&tracked);
    rb_gc_register_address(&tracked_get);
    rb_gc_register_address(&tracked_set);
    rb_gc_register_address(&held);
    held = rb_ary_new();
    rb_obj_hide(held);
  }
  if (NIL_P(found)) {
    found = rb_class_new_instance(0, nullptr, rb_path2class("ObjectSpace::WeakMap"));
    check_tracked_map(found, true);
    if (!RB_OBJ_FROZEN(runtime_module())) rb_ivar_set(runtime_module(), ivar, found);
  }
  tracked = found;
  tracked_get = rb_obj_method(tracked, ID2SYM(rb_intern("[]")));
  tracked_set = rb_obj_method(tracked, ID2SYM(rb_intern("[]=")));
  id_tracked_as = rb_intern(contract::tracked_as_ivar);
}
}  // namespace

void init_tracking() {
  init_ractor_check();
  ID ivar = rb_intern(contract::trackings_ivar);
  VALUE found = quiet_ivar_get(runtime_module(), ivar);
  if (!NIL_P(found) && !RB_TYPE_P(found, T_HASH)) {
    rb_raise(rb_eTypeError, "%s's %s must be a Hash, not %s", contract::runtime_module, contract::trackings_ivar,
             rb_obj_classname(found));
  }
  if (NIL_P(trackings)) rb_gc_register_address(&trackings);
  if (NIL_P(found)) {
    found = rb_hash_new();
    rb_ivar_set(runtime_module(), ivar, found);
  }
  trackings = found;
  init_tracked_map();
}

VALUE pointer_key(void* address) { return LONG2NUM(reinterpret_cast<long>(address)); }

void tracking_check_main_ractor() { require_main_ractor("a lookup"); }

void tracking_check_writable() {
  require_main_ractor("an entry");
  rb_check_frozen(trackings);
  require_single_ractor_map();
}

void tracking_add(void* ptr, VALUE object) {
  tracking_check_writable();
  run_pending_removals();
  ++entries_written;
  VALUE written = pointer_key(reinterpret_cast<void*>(object));
  // The Hash first: where a colliding key's Ruby code raises, nothing else names object yet.
  rb_hash_aset(trackings, pointer_key(ptr), written);
  if (RB_SPECIAL_CONST_P(object)) return;
  map_store(ptr, object);
  remember_written(object, written);
}

void tracking_add_wrapper(void* ptr, VALUE object) {
  tracking_add(ptr, object);
  int predecessor = count_wrapper(ptr);
  if (predecessor < 0) rb_memerror();
  if (map_forgets_by_finalizer && predecessor > 0) {
    long i = held_index(ptr);
    if (i >= 0) rb_ary_delete_at(held, i);
    rb_ary_push(held, object);
    mark_held(ptr, true);
  }
}

// The map says which object is tracked; the Hash entry must still hold what its tracker wrote for
// that object, its address then, which a compaction may have made stale: such an entry is rewritten
// to the new address. Any other value (another module's, or Ruby's) means no entry, and no value of
// the Hash is ever taken for an object.
VALUE tracking_lookup(void* ptr, bool (*accept)(VALUE object, const void* context), const void* context) {
  require_main_ractor("a lookup");
  run_pending_removals();
  VALUE found = tracked_object(ptr);
  if (RB_SPECIAL_CONST_P(found)) return Qnil;
  VALUE hash_key = pointer_key(ptr);
  VALUE value = rb_hash_lookup2(trackings, hash_key, Qundef);
  if (value == Qundef) return Qnil;
  VALUE cell = written_cell(found);
  entry_state state = state_of(value, found, ptr, cell);
  // Verified before anything is written for it.
  if (!state.written || (accept && !accept(found, context))) return Qnil;
  VALUE address = pointer_key(reinterpret_cast<void*>(found));
  if (!state.current) {
    // A Hash that Ruby froze keeps the stale value, and the cell the value that matches it.
    if (RB_OBJ_FROZEN(trackings)) return found;
    rb_hash_aset(trackings, hash_key, address);
  }
  if (!NIL_P(cell) && !same_integer(RARRAY_AREF(cell, 0), address)) rb_ary_store(cell, 0, address);
  return found;
}

// The free function of tracked wrappers, and what a tracking binding's destroy calls. It runs inside
// the collector, at any phase and on any Ractor's thread, while the main Ractor may be inside an
// operation on the Hash: it touches no interpreter object, runs no Ruby code and allocates nothing
// for a pointer this module wrapped. It only queues the pointer.
void tracking_remove(void* ptr) {
  std::lock_guard<std::mutex> locked(queue_lock);
  auto found = records.find(ptr);
  if (found != records.end()) {
    pointer_record& record = found->second;
    if (record.frees++ == 0) {
      record.next_queued = queued_records;
      queued_records = &record;
    }
  } else {
    // Plain malloc: the interpreter's allocator could start a GC. Without 16 bytes the entry would
    // stay naming a freed object for the next lookup to verify: stop instead of guessing.
    queued_node* node = static_cast<queued_node*>(std::malloc(sizeof(queued_node)));
    if (node == nullptr) {
      std::fputs("velquinWrp: out of memory while removing a tracking entry\n", stderr);
      std::abort();
    }
    node->ptr = ptr;
    node->next = queued_nodes;
    queued_nodes = node;
  }
  queued_count.fetch_add(1, std::memory_order_release);
}

void tracking_disowned(void* ptr) {
  {
    std::lock_guard<std::mutex> locked(queue_lock);
    auto found = records.find(ptr);
    if (found == records.end() || found->second.wrappers <= found->second.frees) return;
  }
  tracking_remove(ptr);
}

tracking_queue_state tracking_queue() {
  std::lock_guard<std::mutex> locked(queue_lock);
  return {queued_count.load(), records.size()};
}

void free_tracking_tables() {
  std::lock_guard<std::mutex> locked(queue_lock);
  while (queued_nodes != nullptr) {
    queued_node* next = queued_nodes->next;
    std::free(queued_nodes);
    queued_nodes = next;
  }
  queued_records = nullptr;
  queued_count.store(0);
  delete &records;
}
