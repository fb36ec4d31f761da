// Bound classes: their definition at load, their empty instances, and the arity error of their methods.
#include "runtime/bound_class.h"

#include "runtime/data_object.h"
#include "runtime/load_hooks.h"
#include "runtime/runtime_module.h"

namespace {

// Whether klass itself (not an ancestor) defines name, of any visibility. Only a retried load asks, so
// the lists are made once per class and load; the C functions behind Module#instance_methods run no
// Ruby code, and symbols are compared by identity, not with a == that Ruby code may redefine.
bool defines_itself(VALUE own_methods, const char* name) {
  VALUE symbol = ID2SYM(rb_intern(name));
  for (long i = 0; i < RARRAY_LEN(own_methods); ++i) {
    if (RARRAY_AREF(own_methods, i) == symbol) return true;
  }
  return false;
}

VALUE own_method_names(VALUE klass) {
  VALUE inherited = Qfalse;
  VALUE names = rb_class_instance_methods(1, &inherited, klass);
  return rb_ary_concat(names, rb_class_private_instance_methods(1, &inherited, klass));
}

// Every method of the table, in table order. A load retried after a raise (a method_added hook, a
// Timeout) finds the class it made before with the methods defined up to the one that raised: it
// defines each one still missing, and leaves those there alone, since defining them again would warn.
void define_methods(VALUE klass, const class_def& def, bool retried) {
  VALUE defined = retried ? own_method_names(klass) : Qnil;
  for (std::size_t i = 0; i < def.method_count; ++i) {
    if (retried && defines_itself(defined, def.methods[i].name)) continue;
    hooked_define_method(klass, def.methods[i].name, def.methods[i].func);
  }
  RB_GC_GUARD(defined);
}

}  // namespace

void define_bound_class(VALUE module, const class_def& def) {
  class_binding* binding = def.binding;
  // Complete before any Ruby code can run (defining the class fires inherited and const_added) and
  // before the class can allocate: no wrapper is ever made without its destroy.
  binding->mark = def.mark;
  binding->destroy = def.destroy;
  binding->track_objects = def.track_objects;
  describe_native_objects(binding, def.size, def.free_immediately);
  if (NIL_P(binding->ruby_class)) rb_gc_register_address(&binding->ruby_class);
  VALUE klass = hooked_define_class(module, rb_intern(def.ruby_name), rb_cObject);
  // The class this module bound before, when a load is retried; a reload after remove_const makes a
  // new one, and both stay this module's.
  bool retried = binding->ruby_class == klass;
  binding->ruby_class = klass;
  // The class stays this module's reading of that record, whatever other modules bind it to later.
  own_class_bound(binding, klass, *def.type);
  // Writes the binding into whatever record the table uses, also another module's.
  bind_type_to_class(*def.type, binding);
  if (def.allocate) {
    rb_define_alloc_func(klass, def.allocate);
  } else {
    rb_undef_alloc_func(klass);
  }
  // The call layer keeps nothing unsynchronised; whether the bodies may run at once is the class's word.
  rb_ext_ractor_safe(def.ractor_safe);
  define_methods(klass, def, retried);
  rb_ext_ractor_safe(false);
}

VALUE new_class_instance(VALUE klass, type_record* type) { return data_object_new_instance(klass, type); }

namespace {

// Kernel#dup and #clone replace a new object's instance variables with the original's right after
// allocating it, and Ruby 3.2 to 3.4 leak the table they replace; so an object allocated for them
// gets no tag of its own (the copy shares the original's tag, as it would anyway). Every other way
// to allocate (new, allocate, aliases, user methods) runs in a method frame of its own. Ruby 4.0
// runs new without a frame, so there the check could be fooled and is not made.
bool allocating_for_copy() {
#if RUBY_API_VERSION_MAJOR == 3 && RUBY_API_VERSION_MINOR >= 2
  ID method = 0;
  VALUE owner = Qnil;
  return rb_frame_method_id_and_class(&method, &owner) && owner == rb_mKernel &&
         (method == id_dup || method == id_clone);
#else
  return false;
#endif
}

}  // namespace

VALUE allocate_bound_instance(VALUE klass, type_record* type) {
  if (allocating_for_copy()) {
    const class_binding* binding = own_binding_of(type);
    return data_object_new(klass, nullptr, type->name, binding, binding->destroy);
  }
  return new_class_instance(klass, type);
}

void raise_arity_error(int given, int expected) {
  rb_raise(rb_eArgError, "wrong # of arguments(%d for %d)", given, expected);
}
