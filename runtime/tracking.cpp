// The tracking registry: SWIG's @__trackings__ Hash, shared by every module of the runtime.
#include "runtime/object_bridge.h"
#include "runtime/quiet_read.h"

namespace {
VALUE trackings = Qnil;  // registered as a GC root: the Hash itself may move when compacting
}  // namespace

void init_tracking() {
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
  rb_hash_aset(trackings, pointer_key(ptr), pointer_key(reinterpret_cast<void*>(object)));
}

VALUE tracking_lookup(void* ptr) {
  VALUE value = rb_hash_aref(trackings, pointer_key(ptr));
  if (NIL_P(value)) return Qnil;
  long address = FIXNUM_P(value) ? FIX2LONG(value) : rb_num2long(value);
  return static_cast<VALUE>(address);
}

// Runs as a free function during GC, where a method call could allocate and abort the process.
void tracking_remove(void* ptr) { rb_hash_delete(trackings, pointer_key(ptr)); }
