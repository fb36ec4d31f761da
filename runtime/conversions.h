// Ruby values to C++ scalars and texts, and texts back; failures are status codes, never raises of
// their own.
#ifndef VELQUIN_RUNTIME_CONVERSIONS_H
#define VELQUIN_RUNTIME_CONVERSIONS_H

#include <cstddef>

#include "runtime/status.h"
#include "runtime/type_registry.h"

int value_to_long(VALUE v, long* out);
int value_to_int(VALUE v, int* out);
int value_to_cstring(VALUE v, char** out, std::size_t* out_size, int* alloc);
int value_to_double(VALUE v, double* out);  // Float or Integer; nothing else converts
VALUE cstring_to_value(const char* text);
type_record* char_pointer_type();

#endif
