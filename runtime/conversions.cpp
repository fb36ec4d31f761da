// Ruby values to int and const char*, and texts back to Ruby; failures are status codes.
#include "runtime/conversions.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "runtime/pointers.h"
#include "runtime/ractors.h"
#include "runtime/ruby_encoding.h"
#include "runtime/type_table.h"

namespace {

struct long_conversion {
  VALUE value;
  long result;
};

VALUE convert_bignum(VALUE arg) {
  long_conversion* conversion = reinterpret_cast<long_conversion*>(arg);
  conversion->result = rb_big2long(conversion->value);
  return conversion->value;
}

VALUE conversion_failed(VALUE, VALUE) { return Qnil; }

// The cached record of char pointers. Any Ractor may fill it; all fill it with the same record.
std::atomic<type_record*> char_type{nullptr};
std::atomic<bool> char_type_done{false};

// The record of that name in this module's own table, which is complete from load on.
type_record* own_type_named(const char* name) {
  const module_record* own = own_module();
  for (std::size_t i = 0; i < own->size; ++i) {
    if (std::strcmp(own->types[i]->name, name) == 0) return own->types[i];
  }
  return nullptr;
}

// A String's characters, borrowed or copied as the marker asks.
int string_to_cstring(VALUE v, char** out, std::size_t* out_size, int* alloc) {
  char* chars = rb_string_value_ptr(&v);
  std::size_t size = static_cast<std::size_t>(RSTRING_LEN(v)) + 1;
  if (out && alloc) {
    if (*alloc == ALLOC_COPIED) {
      char* copy = new (std::nothrow) char[size];
      if (copy == nullptr) return ST_MEMORY_ERROR;
      memcpy(copy, chars, size);
      *out = copy;
    } else {
      *out = chars;
      *alloc = ALLOC_BORROWED;
    }
  }
  if (out_size) *out_size = size;
  return ST_OK;
}

}  // namespace

int value_to_long(VALUE v, long* out) {
  long result;
  if (FIXNUM_P(v)) {
    // A Fixnum always fits a long: no rescue frame needed.
    result = FIX2LONG(v);
  } else if (RB_TYPE_P(v, T_BIGNUM)) {
    long_conversion conversion = {v, 0};
    VALUE done = rb_rescue(convert_bignum, reinterpret_cast<VALUE>(&conversion), conversion_failed, Qnil);
    if (NIL_P(done)) return ST_TYPE_ERROR;
    result = conversion.result;
  } else {
    return ST_TYPE_ERROR;
  }
  if (out) *out = result;
  return ST_OK;
}

int value_to_int(VALUE v, int* out) {
  long l = 0;
  int status = value_to_long(v, &l);
  if (status_ok(status)) {
    if (l < INT_MIN || l > INT_MAX) return ST_RANGE_ERROR;
    if (out) *out = static_cast<int>(l);
  }
  return status;
}

int value_to_cstring(VALUE v, char** out, std::size_t* out_size, int* alloc) {
  if (RB_TYPE_P(v, T_STRING)) return string_to_cstring(v, out, out_size, alloc);
  type_record* type = char_pointer_type();
  void* p = nullptr;
  if (type && unwrap_pointer_plain(v, &p, type) == ST_OK) {
    if (out) *out = static_cast<char*>(p);
    if (out_size) *out_size = p ? std::strlen(static_cast<char*>(p)) + 1 : 0;
    if (alloc) *alloc = ALLOC_BORROWED;
    return ST_OK;
  }
  return ST_TYPE_ERROR;
}

// Object sizes stay below PTRDIFF_MAX, so every text length fits a String's long length.
static_assert(PTRDIFF_MAX <= LONG_MAX, "a text length must fit a String length");

VALUE cstring_to_value(const char* text) {
  if (text == nullptr) return Qnil;
  // Always a copy: the library's text lives only until its next call on the object.
  long size = static_cast<long>(std::strlen(text));
  // Text from the library is text from outside: tag it with the default external encoding.
  rb_encoding* encoding = rb_default_external_encoding();
  if (!rb_enc_asciicompat(encoding)) {
    // A wide encoding needs a wider terminator, which the String gets only when made in it.
    return rb_enc_str_new(text, size, encoding);
  }
  // A fresh String has no code range yet, and its 1-byte terminator fits, so the encoding bits can be
  // set directly.
  VALUE value = rb_str_new(text, size);
  int index = rb_enc_to_index(encoding);
  if (index < RUBY_ENCODING_INLINE_MAX) {
    RB_ENCODING_SET_INLINED(value, index);
  } else {
    rb_enc_associate_index(value, index);
  }
  return value;
}

type_record* char_pointer_type() {
  if (char_type_done.load(std::memory_order_acquire)) return char_type.load(std::memory_order_relaxed);
  type_record* found;
  if (on_main_ractor()) {
    found = find_type(own_module(), own_module(), native_type<char>::name);
  } else {
    // The ring's links are written by other modules as they load on the main Ractor: off it only the
    // own table is read. The search of the ring starts there, so a record found there is its result;
    // anything else is left for the main Ractor to look up and cache.
    found = own_type_named(native_type<char>::name);
    if (found == nullptr) return nullptr;
  }
  char_type.store(found, std::memory_order_relaxed);
  char_type_done.store(true, std::memory_order_release);
  return found;
}

int value_to_double(VALUE v, double* out) {
  double result;
  if (RB_FLOAT_TYPE_P(v)) {
    result = RFLOAT_VALUE(v);
  } else if (FIXNUM_P(v)) {
    result = static_cast<double>(FIX2LONG(v));
  } else if (RB_TYPE_P(v, T_BIGNUM)) {
    // From 2**1024 on rb_big2dbl gives an infinity and warns: refused as out of range instead.
    if (rb_absint_numwords(v, 1, nullptr) > 1023) return ST_RANGE_ERROR;
    result = rb_big2dbl(v);
  } else {
    return ST_TYPE_ERROR;
  }
  if (out) *out = result;
  return ST_OK;
}
