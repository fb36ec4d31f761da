// Wrapping native pointers into tagged Ruby data objects and unwrapping them with type checks.
#include <cstring>

#include "runtime/object_bridge.h"
#include "runtime/ractors.h"

namespace {

// Whether a String tag is exactly name, over its whole length (a NUL inside ends no comparison early).
bool tag_is(VALUE tag, const char* name) {
  std::size_t length = static_cast<std::size_t>(RSTRING_LEN(tag));
  return length == std::strlen(name) && std::memcmp(RSTRING_PTR(tag), name, length) == 0;
}

// The tracked wrapper of ptr when its tag still names type, else nil. What the registry hands back
// is checked to be a wrapper of the convention holding ptr before its tag is read.
VALUE tracked_wrapper(void* ptr, const type_record* type) {
  VALUE found = tracking_lookup(ptr);
  if (!RB_TYPE_P(found, T_DATA) || !data_object_is_wrapper(found) || data_object_pointer(found) != ptr) return Qnil;
  VALUE tag = rb_ivar_get(found, id_swigtype);
  return RB_TYPE_P(tag, T_STRING) && tag_is(tag, type->name) ? found : Qnil;
}

VALUE wrap_bound(void* ptr, const type_record* type, class_binding* binding, int flags) {
  data_func free_func = nullptr;
  if (flags & PTR_OWN) {
    free_func = binding->destroy;
  } else if (binding->track_objects) {
    free_func = tracking_remove;
  }
  VALUE object = data_object_new(binding->ruby_class, ptr, type->name, binding, free_func);
  if (binding->track_objects) tracking_add(ptr, object);
  return object;
}

VALUE wrap_unbound(void* ptr, const type_record* type) {
  return data_object_new(pointer_class_of(type), ptr, type->name, nullptr, nullptr);
}

void disown(VALUE object, const type_record* type) { data_object_disown(object, type); }

// Accepts an object by its tag through type's cast list.
int unwrap_by_tag(VALUE object, void* vptr, void** out, type_record* type) {
  VALUE tag = rb_ivar_get(object, id_swigtype);
  // Converting any other tag would run its to_str, Ruby code that may free what earlier arguments
  // lent us; nil still gets the interpreter's own TypeError.
  if (!NIL_P(tag) && !RB_TYPE_P(tag, T_STRING)) return ST_ERROR;
  const char* name = rb_string_value_ptr(&tag);
  if (name == nullptr) return ST_ERROR;
  // The whole tag must be the name, and only the convention's wrappers hold what a tag promises.
  if (static_cast<std::size_t>(RSTRING_LEN(tag)) != std::strlen(name) || !data_object_is_wrapper(object))
    return ST_ERROR;
  // Other modules relink cast lists on the main Ractor with plain writes and no lock of ours, and a
  // successful check reorders them: off the main Ractor they are never read. A tag naming the type
  // itself needs no list (its identity link has no converter); any other tag is refused there.
  if (!on_main_ractor()) {
    if (!tag_is(tag, type->name)) return ST_ERROR;
    *out = vptr;
    return ST_OK;
  }
  cast_link* link = type_check(name, type);
  if (link == nullptr) return ST_ERROR;
  int out_flag = 0;
  *out = type_cast(link, vptr, &out_flag);
  return ST_OK;
}

}  // namespace

VALUE wrap_pointer(void* ptr, type_record* type, int flags) {
  if (ptr == nullptr) return Qnil;
  VALUE object;
  if (class_binding* binding = binding_of(type)) {
    if (binding->track_objects) {
      VALUE found = tracked_wrapper(ptr, type);
      if (!NIL_P(found)) return found;
    }
    object = wrap_bound(ptr, type, binding, flags);
  } else {
    object = wrap_unbound(ptr, type);
  }
  rb_ivar_set(object, id_swigtype, rb_str_new_cstr(type->name));
  return object;
}

int unwrap_pointer(VALUE object, void** out, type_record* type, int flags, data_func* out_free) {
  if (NIL_P(object)) {
    *out = nullptr;
    return ST_OK;
  }
  if (!RB_TYPE_P(object, T_DATA)) return ST_ERROR;
  void* vptr = data_object_pointer(object);
  if (out_free) *out_free = data_object_free_func(object);
  if (flags & PTR_DISOWN) disown(object, type);
  if (type == nullptr) {
    if (!data_object_is_wrapper(object)) return ST_ERROR;
    *out = vptr;
    return ST_OK;
  }
  class_binding* binding = binding_of(type);
  // The direct class test spares the ancestor walk for the common case.
  if (binding &&
      (RBASIC_CLASS(object) == binding->ruby_class || RTEST(rb_obj_is_kind_of(object, binding->ruby_class)))) {
    if (vptr == nullptr) return ST_OBJECT_DELETED;
    *out = vptr;
    return ST_OK;
  }
  return unwrap_by_tag(object, vptr, out, type);
}
