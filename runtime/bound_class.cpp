// Bound classes: their definition at load, their empty instances, and the arity error of their methods.
#include "runtime/bound_class.h"

#include "runtime/data_object.h"
#include "runtime/runtime_module.h"

void define_bound_class(VALUE module, const class_def& def) {
  class_binding* binding = def.binding;
  rb_gc_register_address(&binding->ruby_class);
  VALUE klass = rb_define_class_under(module, def.ruby_name, rb_cObject);
  // Past this point a load goes through every step here, so a load retried after a raise at a later class
  // (an inherited hook) finds this one with its methods: defining them again would only warn.
  bool methods_defined = binding->ruby_class == klass;
  binding->ruby_class = klass;
  // The class stays this module's reading of that record, whatever other modules bind it to later.
  own_class_bound(binding, *def.type);
  // Writes the binding into whatever record the table uses, also another module's.
  bind_type_to_class(*def.type, binding);
  if (def.allocate) {
    rb_define_alloc_func(binding->ruby_class, def.allocate);
  } else {
    rb_undef_alloc_func(binding->ruby_class);
  }
  // The call layer keeps nothing unsynchronised; whether the bodies may run at once is the class's word.
  rb_ext_ractor_safe(def.ractor_safe);
  for (std::size_t i = 0; !methods_defined && i < def.method_count; ++i) {
    rb_define_method(binding->ruby_class, def.methods[i].name, def.methods[i].func, -1);
  }
  rb_ext_ractor_safe(false);
  binding->mark = def.mark;
  binding->destroy = def.destroy;
  binding->track_objects = def.track_objects;
  describe_native_objects(binding, def.size, def.free_immediately);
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
