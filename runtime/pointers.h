// Wrapping native pointers into tagged Ruby data objects and unwrapping them with type checks.
#ifndef VELQUIN_RUNTIME_POINTERS_H
#define VELQUIN_RUNTIME_POINTERS_H

#include "runtime/data_object.h"
#include "runtime/status.h"
#include "runtime/type_registry.h"

VALUE wrap_pointer(void* ptr, type_record* type, int flags);
int unwrap_pointer(VALUE object, void** out, type_record* type, int flags, data_func* out_free);
// unwrap_pointer without flags or free-function query: the type checks alone.
int unwrap_pointer_plain(VALUE object, void** out, type_record* type);

// unwrap_pointer_plain with the instance-of-the-bound-class case inline.
inline int unwrap_pointer_fast(VALUE object, void** out, type_record* type) {
  const class_binding* binding = binding_of(type);
  if (binding && !RB_SPECIAL_CONST_P(object) && RB_BUILTIN_TYPE(object) == RUBY_T_DATA &&
      RBASIC_CLASS(object) == binding->ruby_class) {
    *out = data_object_pointer(object);
    return *out ? ST_OK : ST_OBJECT_DELETED;
  }
  return unwrap_pointer_plain(object, out, type);
}

#endif
