// The tracking registry. SWIG's @__trackings__ Hash (pointer key => wrapper address, both Integers)
// is shared with every module of the runtime and writable from Ruby, so nothing read from it is ever
// dereferenced: the wrappers themselves are kept in an ObjectSpace::WeakMap that Ruby code cannot
// name, and the Hash is only asked whether it still holds what a tracker wrote. The Hash and the map
// belong to the main Ractor, and only the main Ractor touches them.
#include "runtime/tracking.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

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

// Removals asked for off the main Ractor, done by the main Ractor before its next tracking operation.
struct pending_removal {
  void* ptr;
  pending_removal* next;
};
std::atomic<pending_removal*> pending_removals{nullptr};

// Runs the removals that free functions on other Ractors' threads left behind, oldest state first:
// an entry they name belongs to a wrapper that is gone, so it must go before any lookup or new entry.
void run_pending_removals() {
  if (pending_removals.load(std::memory_order_relaxed) == nullptr) return;
  pending_removal* removal = pending_removals.exchange(nullptr, std::memory_order_acquire);
  while (removal) {
    pending_removal* next = removal->next;
    rb_hash_delete(trackings, pointer_key(removal->ptr));
    std::free(removal);
    removal = next;
  }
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

void init_tracked_map() {
  ID ivar = rb_intern(contract::tracked_map_ivar);
  VALUE weak_map = rb_path2class("ObjectSpace::WeakMap");
  VALUE found = rb_ivar_get(runtime_module(), ivar);
  if (!NIL_P(found) && !RTEST(rb_obj_is_kind_of(found, weak_map))) {
    rb_raise(rb_eTypeError, "%s's hidden tracking map must be an ObjectSpace::WeakMap, not %s",
             contract::runtime_module, rb_obj_classname(found));
  }
  if (NIL_P(tracked)) {
    rb_gc_register_address(&tracked);
    rb_gc_register_address(&tracked_get);
    rb_gc_register_address(&tracked_set);
  }
  if (NIL_P(found)) {
    found = rb_class_new_instance(0, nullptr, weak_map);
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

void tracking_add(void* ptr, VALUE object) {
  require_main_ractor("an entry");
  run_pending_removals();
  VALUE written = pointer_key(reinterpret_cast<void*>(object));
  if (!RB_SPECIAL_CONST_P(object)) {
    VALUE entry[2] = {map_key(ptr), object};
    rb_method_call(2, entry, tracked_set);
    remember_written(object, written);
  }
  rb_hash_aset(trackings, pointer_key(ptr), written);
}

// The map says which object is tracked; the Hash entry must still hold what its tracker wrote for
// that object, its address then, which a compaction may have made stale: such an entry is rewritten
// to the new address. Any other value (another module's, or Ruby's) means no entry, and no value of
// the Hash is ever taken for an object.
VALUE tracking_lookup(void* ptr) {
  require_main_ractor("a lookup");
  run_pending_removals();
  VALUE key = map_key(ptr);
  VALUE found = rb_method_call(1, &key, tracked_get);
  if (RB_SPECIAL_CONST_P(found)) return Qnil;
  VALUE hash_key = pointer_key(ptr);
  VALUE value = rb_hash_lookup2(trackings, hash_key, Qundef);
  if (value == Qundef) return Qnil;
  VALUE address = pointer_key(reinterpret_cast<void*>(found));
  VALUE cell = written_cell(found);
  bool current = same_integer(value, address);
  bool own = !NIL_P(cell) && same_integer(value, RARRAY_AREF(cell, 0));
  if (!current && !(own && wraps(found, ptr))) return Qnil;
  if (!current) {
    // A Hash that Ruby froze keeps the stale value, and the cell the value that matches it.
    if (RB_OBJ_FROZEN(trackings)) return found;
    rb_hash_aset(trackings, hash_key, address);
  }
  if (!NIL_P(cell) && !same_integer(RARRAY_AREF(cell, 0), address)) rb_ary_store(cell, 0, address);
  return found;
}

// Runs as a free function during GC, where a method call could allocate and abort the process, and
// it must not raise. A GC started by another Ractor can run it on that Ractor's thread. The world is
// not stopped for every phase there (lazy sweeping and the deferred frees of untyped objects need
// not stop the other Ractors), so the main Ractor may be inside an operation on the Hash: off the
// main Ractor it touches no interpreter object and queues the removal, lock-free, for the main
// Ractor to run before its next tracking operation.
void tracking_remove(void* ptr) {
  if (on_main_ractor()) {
    run_pending_removals();
    rb_hash_delete(trackings, pointer_key(ptr));
    return;
  }
  // Plain malloc: the interpreter's allocator could start a GC. Without 16 bytes the entry would stay
  // naming a freed object, which a later lookup would hand out: stop instead.
  pending_removal* removal = static_cast<pending_removal*>(std::malloc(sizeof(pending_removal)));
  if (removal == nullptr) {
    std::fputs("velquinWrp: out of memory while removing a tracking entry\n", stderr);
    std::abort();
  }
  removal->ptr = ptr;
  removal->next = pending_removals.load(std::memory_order_relaxed);
  while (!pending_removals.compare_exchange_weak(removal->next, removal, std::memory_order_release,
                                                 std::memory_order_relaxed)) {}
}
