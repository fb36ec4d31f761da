// Bound classes: their definition at load, their empty instances, and the arity error of their methods.
#include "runtime/call.h"

void define_bound_class(VALUE module, const class_def& def) {
  class_binding* binding = def.binding;
  rb_gc_register_address(&binding->ruby_class);
  binding->ruby_class = rb_define_class_under(module, def.ruby_name, rb_cObject);
  // Writes the binding into whatever record the table uses, also another module's.
  bind_type_to_class(this_module.types[def.type], binding);
  if (def.allocate) {
    rb_define_alloc_func(binding->ruby_class, def.allocate);
  } else {
    rb_undef_alloc_func(binding->ruby_class);
  }
  for (std::size_t i = 0; i < def.method_count; ++i) {
    rb_define_method(binding->ruby_class, def.methods[i].name, def.methods[i].func, -1);
  }
  binding->mark = def.mark;
  binding->destroy = def.destroy;
  binding->track_objects = def.track_objects;
}

VALUE new_class_instance(VALUE klass, type_record* type) {
  class_binding* binding = binding_of(type);
  VALUE object = make_data_object(klass, nullptr, binding->mark, binding->destroy);
  rb_ivar_set(object, id_swigtype, rb_str_new_cstr(type->name));
  return object;
}

void raise_arity_error(int given, int expected) {
  rb_raise(rb_eArgError, "wrong # of arguments(%d for %d)", given, expected);
}
