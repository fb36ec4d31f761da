// The tracking registry: SWIG's @__trackings__ Hash, shared by every module of the runtime.
// The Hash belongs to the main Ractor, and only the main Ractor touches it.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/object_bridge.h"
#include "runtime/quiet_read.h"
#include "runtime/ractors.h"

namespace {
VALUE trackings = Qnil;  // registered as a GC root: the Hash itself may move when compacting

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
}

VALUE pointer_key(void* address) { return LONG2NUM(reinterpret_cast<long>(address)); }

void tracking_add(void* ptr, VALUE object) {
  require_main_ractor("an entry");
  run_pending_removals();
  rb_hash_aset(trackings, pointer_key(ptr), pointer_key(reinterpret_cast<void*>(object)));
}

VALUE tracking_lookup(void* ptr) {
  require_main_ractor("a lookup");
  run_pending_removals();
  VALUE value = rb_hash_aref(trackings, pointer_key(ptr));
  if (NIL_P(value)) return Qnil;
  long address = FIXNUM_P(value) ? FIX2LONG(value) : rb_num2long(value);
  return static_cast<VALUE>(address);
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
