// Wrapping native pointers into tagged Ruby data objects and unwrapping them with type checks.
#include <cstring>

#include "runtime/object_bridge.h"
#include "runtime/ractors.h"

namespace {

class_binding* binding_of(const type_record* type) { return static_cast<class_binding*>(type->binding); }

// The tracked wrapper of ptr when its tag still names type, else nil.
VALUE tracked_wrapper(void* ptr, const type_record* type) {
  VALUE found = tracking_lookup(ptr);
  if (NIL_P(found)) return Qnil;
  VALUE tag = rb_ivar_get(found, id_swigtype);
  if (RB_TYPE_P(tag, T_STRING) && std::strcmp(RSTRING_PTR(tag), type->name) == 0) return found;
  return Qnil;
}

VALUE wrap_bound(void* ptr, class_binding* binding, int flags) {
  data_func free_func = nullptr;
  if (flags & PTR_OWN) {
    free_func = binding->destroy;
  } else if (binding->track_objects) {
    free_func = tracking_remove;
  }
  VALUE object = make_data_object(binding->ruby_class, ptr, binding->mark, free_func);
  if (binding->track_objects) tracking_add(ptr, object);
  return object;
}

VALUE wrap_unbound(void* ptr, const type_record* type) {
  VALUE klass = rb_const_get(runtime_module(), pointer_class_id(type));
  return make_data_object(klass, ptr, nullptr, nullptr);
}

void disown(VALUE object, const type_record* type) {
  class_binding* binding = type ? binding_of(type) : nullptr;
  RDATA(object)->dfree = (binding && binding->track_objects) ? tracking_remove : nullptr;
}

// Accepts an object by its tag through type's cast list.
int unwrap_by_tag(VALUE object, void* vptr, void** out, type_record* type) {
  VALUE tag = rb_ivar_get(object, id_swigtype);
  // Converting any other tag would run its to_str, Ruby code that may free what earlier arguments
  // lent us; nil still gets the interpreter's own TypeError.
  if (!NIL_P(tag) && !RB_TYPE_P(tag, T_STRING)) return ST_ERROR;
  const char* name = rb_string_value_ptr(&tag);
  if (name == nullptr) return ST_ERROR;
  // Other modules relink cast lists on the main Ractor with plain writes and no lock of ours, and a
  // successful check reorders them: off the main Ractor they are never read. A tag naming the type
  // itself needs no list (its identity link has no converter); any other tag is refused there.
  if (!on_main_ractor()) {
    if (std::strcmp(name, type->name) != 0) return ST_ERROR;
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
    object = wrap_bound(ptr, binding, flags);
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
  void* vptr = DATA_PTR(object);
  if (out_free) *out_free = RDATA(object)->dfree;
  if (flags & PTR_DISOWN) disown(object, type);
  if (type == nullptr) {
    *out = vptr;
    return ST_OK;
  }
  class_binding* binding = binding_of(type);
  // The direct class test spares the ancestor walk for the common case.
  if (binding && (RBASIC_CLASS(object) == binding->ruby_class || RTEST(rb_obj_is_kind_of(object, binding->ruby_class)))) {
    if (vptr == nullptr) return ST_OBJECT_DELETED;
    *out = vptr;
    return ST_OK;
  }
  return unwrap_by_tag(object, vptr, out, type);
}
