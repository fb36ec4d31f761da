// The SWIG module shared by all modules of the runtime, and its pointer classes.
#include "runtime/runtime_module.h"

#include <cstring>

#include "runtime/load_hooks.h"

namespace {
// Modules and classes made by rb_define_* are pinned, so plain statics stay valid.
VALUE swig_module = Qnil;
VALUE pointer_class = Qnil;
// Whether a class's own name is SWIG::<constant>.
bool named_as(VALUE own_name, VALUE constant) {
  const std::size_t module_length = sizeof contract::runtime_module - 1;
  if (!RB_TYPE_P(own_name, T_STRING)) return false;
  const char* chars = RSTRING_PTR(own_name);
  std::size_t length = static_cast<std::size_t>(RSTRING_LEN(own_name));
  std::size_t constant_length = static_cast<std::size_t>(RSTRING_LEN(constant));
  return length == module_length + 2 + constant_length &&
         std::memcmp(chars, contract::runtime_module, module_length) == 0 &&
         std::memcmp(chars + module_length, "::", 2) == 0 &&
         std::memcmp(chars + module_length + 2, RSTRING_PTR(constant), constant_length) == 0;
}
}  // namespace

ID id_swigtype;
ID id_inspect;
ID id_method_missing;
ID id_dup;
ID id_clone;

VALUE runtime_module() { return swig_module; }

VALUE pointer_root_class() { return pointer_class; }

void init_runtime_module() {
  id_swigtype = rb_intern(contract::type_tag_ivar);
  id_inspect = rb_intern("inspect");
  id_method_missing = rb_intern("method_missing");
  id_dup = rb_intern("dup");
  id_clone = rb_intern("clone");
  if (NIL_P(swig_module)) swig_module = hooked_define_module(rb_cObject, contract::runtime_module);
}

namespace {
bool ascii_only(const char* chars, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(chars[i]) >= 0x80) return false;
  }
  return true;
}
}  // namespace

ID pointer_class_id(const type_record* type) {
  // The usual short ASCII name is put together on the stack (its symbol is the same in any encoding);
  // any other in a binary Ruby String, so that nothing leaks if a later interpreter call raises.
  const std::size_t prefix = sizeof contract::pointer_class_prefix - 1;
  const std::size_t length = std::strlen(type->name);
  char chars[64];
  if (prefix + length <= sizeof chars && ascii_only(type->name, length)) {
    std::memcpy(chars, contract::pointer_class_prefix, prefix);
    std::memcpy(chars + prefix, type->name, length);
    return rb_intern2(chars, static_cast<long>(prefix + length));
  }
  VALUE name = rb_sprintf("%s%s", contract::pointer_class_prefix, type->name);
  ID id = rb_intern_str(name);
  RB_GC_GUARD(name);
  return id;
}

void define_pointer_class(type_record* type) {
  if (NIL_P(pointer_class)) {
    pointer_class = hooked_define_class(swig_module, rb_intern(contract::pointer_class), rb_cObject);
    hooked_undef_method(CLASS_OF(pointer_class), "new");
    // Wrapping into a class with Object's allocator warns on Ruby 3.2+.
    rb_undef_alloc_func(pointer_class);
  }
  VALUE klass = hooked_define_class(swig_module, pointer_class_id(type), pointer_class);
  rb_undef_alloc_func(klass);
}

VALUE pointer_class_of(const type_record* type) {
  ID name = pointer_class_id(type);
  VALUE klass = rb_const_get(swig_module, name);
  // Ruby code can put anything under the name; a data object of any other class (a String, say) would
  // be read by that class's methods as the wrong structure. A singleton class, even of a pointer
  // object, makes no instances.
  bool is_pointer_class = RB_TYPE_P(klass, T_CLASS) && !RB_FL_TEST(klass, RUBY_FL_SINGLETON) &&
                          klass != pointer_class && !NIL_P(pointer_class) &&
                          rb_class_inherited_p(klass, pointer_class) == Qtrue;
  if (!is_pointer_class) {
    VALUE text = rb_sprintf("SWIG::%" PRIsVALUE " is %" PRIsVALUE ", not a subclass of SWIG::Pointer", rb_id2str(name),
                            rb_inspect(klass));
    rb_exc_raise(rb_exc_new_str(rb_eTypeError, text));
  }
  // Readers take a pointer wrapper's type from its class's own name: a pointer class of another type
  // put under this name would have its objects read as that other type. A class without a name of its
  // own takes this one as it is assigned here.
  if (!named_as(rb_mod_name(klass), rb_id2str(name))) {
    VALUE text = rb_sprintf("SWIG::%" PRIsVALUE " is %" PRIsVALUE ", a pointer class of another name", rb_id2str(name),
                            rb_inspect(klass));
    rb_exc_raise(rb_exc_new_str(rb_eTypeError, text));
  }
  return klass;
}
