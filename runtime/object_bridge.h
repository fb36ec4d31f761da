// The Ruby side of the runtime: status codes, SWIG module, tracking, wrapping, errors, conversions.
#ifndef VELQUIN_RUNTIME_OBJECT_BRIDGE_H
#define VELQUIN_RUNTIME_OBJECT_BRIDGE_H

#include <cstddef>

#include "runtime/data_object.h"
#include "runtime/type_registry.h"

// Results of runtime operations; 0 and above is success.
enum status_code {
  ST_OK = 0,
  ST_ERROR = -1,
  ST_IO_ERROR = -2,
  ST_RUNTIME_ERROR = -3,
  ST_INDEX_ERROR = -4,
  ST_TYPE_ERROR = -5,
  ST_DIVISION_BY_ZERO = -6,
  ST_RANGE_ERROR = -7,
  ST_SYNTAX_ERROR = -8,
  ST_VALUE_ERROR = -9,
  ST_SYSTEM_ERROR = -10,
  ST_ATTRIBUTE_ERROR = -11,
  ST_MEMORY_ERROR = -12,
  ST_NULL_REFERENCE = -13,
  ST_OBJECT_DELETED = -100,
};

inline bool status_ok(int status) { return status >= 0; }

// Ownership flags (bit 1 of the flags argument).
enum { PTR_OWN = 1 };     // wrap_pointer: the wrapper frees the pointer with the binding's destroy
enum { PTR_DISOWN = 1 };  // unwrap_pointer: the wrapper stops freeing the pointer

// Text conversion markers.
enum { ALLOC_BORROWED = 0, ALLOC_COPIED = 512 };

// Cached interned names, filled by init_runtime_module.
// Interned at load, on the main Ractor, and only read afterwards: calls on other Ractors need no
// first-use initialisation (which would be a lock held across the interpreter's symbol table).
extern ID id_swigtype;  // @__swigtype__
extern ID id_inspect;
extern ID id_method_missing;
extern ID id_dup;
extern ID id_clone;

// SWIG module and pointer classes.
VALUE runtime_module();
VALUE pointer_root_class();  // SWIG::Pointer, nil before the first pointer class
void init_runtime_module();
void define_pointer_class(type_record* type);
ID pointer_class_id(const type_record* type);     // "TYPE" followed by the mangled name
VALUE pointer_class_of(const type_record* type);  // SWIG's class for type; TypeError unless a pointer class

// Tracking registry: SWIG's @__trackings__ Hash from native pointers to object addresses, and the
// tracked objects themselves in a WeakMap Ruby cannot name. A lookup gives nil unless the Hash still
// holds what was written for the object the map names (then rewritten to its current address);
// it never takes a value of the Hash for an object. Main Ractor only; removal may run anywhere.
void init_tracking();
VALUE pointer_key(void* address);
void tracking_add(void* ptr, VALUE object);
VALUE tracking_lookup(void* ptr);
void tracking_remove(void* ptr);

// Wrapping and unwrapping.
VALUE wrap_pointer(void* ptr, type_record* type, int flags);
int unwrap_pointer(VALUE object, void** out, type_record* type, int flags, data_func* out_free);

// unwrap_pointer without flags or free-function query, with the instance-of-the-bound-class case inline.
inline int unwrap_pointer_fast(VALUE object, void** out, type_record* type) {
  const class_binding* binding = binding_of(type);
  if (binding && !RB_SPECIAL_CONST_P(object) && RB_BUILTIN_TYPE(object) == RUBY_T_DATA &&
      RBASIC_CLASS(object) == binding->ruby_class) {
    *out = data_object_pointer(object);
    return *out ? ST_OK : ST_OBJECT_DELETED;
  }
  return unwrap_pointer(object, out, type, 0, nullptr);
}

// Status codes to exceptions.
VALUE error_class_for(int status);
VALUE argument_error_text(const char* prefix, const char* expected_type, const char* method_name, int argn,
                          VALUE given);
[[noreturn]] void raise_argument_error(int status, const char* expected_type, const char* method_name, int argn,
                                       VALUE given);

// Conversions; failures are status codes, never raises of their own.
int value_to_long(VALUE v, long* out);
int value_to_int(VALUE v, int* out);
int value_to_cstring(VALUE v, char** out, std::size_t* out_size, int* alloc);
int value_to_double(VALUE v, double* out);  // Float or Integer; nothing else converts
VALUE cstring_to_value(const char* text);
type_record* char_pointer_type();

#endif
