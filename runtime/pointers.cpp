// Wrapping native pointers into tagged Ruby data objects and unwrapping them with type checks.
#include "runtime/pointers.h"

#include <cstring>

#include "runtime/ractors.h"
#include "runtime/runtime_module.h"
#include "runtime/tracking.h"

namespace {

// Whether a String tag is exactly name, over its whole length (a NUL inside ends no comparison early).
bool tag_is(VALUE tag, const char* name) {
  std::size_t length = static_cast<std::size_t>(RSTRING_LEN(tag));
  return length == std::strlen(name) && std::memcmp(RSTRING_PTR(tag), name, length) == 0;
}

// Whether the registry's object is a wrapper of type: of the convention, of type's native type (what
// native code recorded, which Ruby cannot write), and only then with a tag that still names type.
bool tracked_as(VALUE found, const void* context) {
  const type_record* type = static_cast<const type_record*>(context);
  native_types native;
  if (!RB_TYPE_P(found, T_DATA) || !data_object_native_types(found, &native) || !native.includes(type->name)) {
    return false;
  }
  RB_GC_GUARD(native.class_name);
  VALUE tag = rb_ivar_get(found, id_swigtype);
  return RB_TYPE_P(tag, T_STRING) && tag_is(tag, type->name);
}

// The tracked wrapper of ptr when it is a wrapper of type holding ptr, else nil.
VALUE tracked_wrapper(void* ptr, const type_record* type) {
  VALUE found = tracking_lookup(ptr, tracked_as, type);
  if (!RB_TYPE_P(found, T_DATA) || !data_object_is_wrapper(found) || data_object_pointer(found) != ptr) return Qnil;
  return found;
}

// A tracked wrapper is entered before it holds ptr: where the entry raises (a frozen Hash, a colliding
// key's Ruby code), no wrapper owns or names ptr, and the caller still holds it.
VALUE wrap_bound(void* ptr, const type_record* type, class_binding* binding, int flags) {
  data_func free_func = nullptr;
  if (flags & PTR_OWN) {
    free_func = binding->destroy;
  } else if (binding->track_objects) {
    free_func = tracking_remove;
  }
  if (!binding->track_objects) return data_object_new(binding->ruby_class, ptr, type->name, binding, free_func);
  tracking_check_writable();
  VALUE object = data_object_new(binding->ruby_class, nullptr, type->name, binding, free_func);
  tracking_add_wrapper(ptr, object);
  DATA_PTR(object) = ptr;
  return object;
}

VALUE wrap_unbound(void* ptr, const type_record* type) {
  return data_object_new(pointer_class_of(type), ptr, type->name, nullptr, nullptr);
}

void disown(VALUE object, const type_record* type) { data_object_disown(object, type, tracking_remove); }

// The link of type's list from the source type named name, moved to the front; null when none is.
cast_link* link_named(type_record* type, const type_name_view& name) {
  for (cast_link* link = type->casts; link; link = link->next) {
    const char* source = link->type->name;
    if (std::strncmp(source, name.chars, name.length) == 0 && source[name.length] == '\0') {
      return type_check(source, type);
    }
  }
  return nullptr;
}

// Accepts a wrapper by its native type (what native code recorded when it was made) through type's
// cast list. The tag is only a copy of that name: one that differs from it means the object was
// tampered with, and it is refused before anything converts.
int unwrap_by_native_type(VALUE object, void* vptr, void** out, type_record* type) {
  native_types native;
  if (!data_object_native_types(object, &native)) return ST_ERROR;
  // A tag that is no String is refused without running its to_str (Ruby code that could free what
  // earlier arguments lent us); nil, a NUL inside or any other name differ from every native name.
  const type_name_view* named = native.named_by(rb_ivar_get(object, id_swigtype));
  if (named == nullptr) return ST_ERROR;
  if (type == nullptr) {
    *out = vptr;
    return ST_OK;
  }
  // Other modules relink cast lists on the main Ractor with plain writes and no lock of ours, and a
  // successful check reorders them: off the main Ractor they are never read. A native type that is the
  // expected type itself needs no list (its identity link has no converter); any other is refused there.
  if (!on_main_ractor()) {
    if (!native.includes(type->name)) return ST_ERROR;
    *out = vptr;
    return ST_OK;
  }
  // Where a class is bound to several records, any of them the list holds; the one the tag names first.
  cast_link* link = link_named(type, *named);
  for (std::size_t i = 0; link == nullptr && i < native.count; ++i) {
    if (&native.names[i] != named) link = link_named(type, native.names[i]);
  }
  RB_GC_GUARD(native.class_name);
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
  // Nil and objects that are no data objects have no free behaviour to read or give up.
  if (RB_TYPE_P(object, T_DATA)) {
    if (out_free) *out_free = data_object_free_func(object);
    if (flags & PTR_DISOWN) disown(object, type);
  }
  return unwrap_pointer_plain(object, out, type);
}

int unwrap_pointer_plain(VALUE object, void** out, type_record* type) {
  if (NIL_P(object)) {
    *out = nullptr;
    return ST_OK;
  }
  if (!RB_TYPE_P(object, T_DATA)) return ST_ERROR;
  void* vptr = data_object_pointer(object);
  // A read without a type (a void*) needs a wrapper whose tag is honest as well.
  if (type == nullptr) return unwrap_by_native_type(object, vptr, out, nullptr);
  class_binding* binding = binding_of(type);
  // The direct class test spares the ancestor walk for the common case.
  if (binding &&
      (RBASIC_CLASS(object) == binding->ruby_class || RTEST(rb_obj_is_kind_of(object, binding->ruby_class)))) {
    if (vptr == nullptr) return ST_OBJECT_DELETED;
    *out = vptr;
    return ST_OK;
  }
  return unwrap_by_native_type(object, vptr, out, type);
}
