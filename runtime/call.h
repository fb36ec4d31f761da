// The call layer: a wrapped class and its methods described once, and the Ruby-callable functions
// generated from that description (arity, receiver, argument conversions, guarded call, result).
// It names no library class: a binding file gives the class, its method bodies and one table.
#ifndef VELQUIN_RUNTIME_CALL_H
#define VELQUIN_RUNTIME_CALL_H

#include <cstddef>
#include <iterator>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/call_guard.h"
#include "runtime/object_bridge.h"

typedef VALUE (*method_func)(int argc, VALUE* argv, VALUE self);

// One row of a class's method table; every method is registered with arity -1 and checks `arity`.
struct method_def {
  const char* name;
  int arity;
  method_func func;
};

// A Ruby class bound to one of the module's types.
struct class_def {
  const char* ruby_name;             // defined under the extension's module
  std::size_t type;                  // index of its type in this module's table
  const char* native_name;           // the receiver's type in argument errors, "TestIF *"
  class_binding* binding;            // filled at load, then shared through the type record
  rb_alloc_func_t allocate;          // null: instances come only from wrapping
  data_func mark;                    // binding.mark
  data_func destroy;                 // binding.destroy: releases an owned object
  int track_objects;                 // binding.track_objects
  std::size_t (*size)(const void*);  // memory of one native object, for ObjectSpace.memsize_of; may be null
  bool free_immediately;             // destroy allocates nothing and calls no Ruby, so it may run during sweep
  bool ractor_safe;                  // the library's calls may run on several Ractors at once (its promise)
  const method_def* methods;
  std::size_t method_count;
};

// Defines the class, binds its type, registers allocation and methods, then fills the binding.
void define_bound_class(VALUE module, const class_def& def);

// An empty data object of a bound class, carrying its type tag.
VALUE new_class_instance(VALUE klass, type_record* type);
// The allocation function's object: new_class_instance, but see bound_class.cpp for copies.
VALUE allocate_bound_instance(VALUE klass, type_record* type);

[[noreturn]] void raise_arity_error(int given, int expected);

inline void check_arity(int argc, int expected) {
  if (argc != expected) raise_arity_error(argc, expected);
}

// Argument kinds: one specialisation per converted C++ type. convert() returns a status and
// keeps the value; get() yields it for the body; release() runs after the result is converted.
template <class T>
struct from_ruby;

template <>
struct from_ruby<int> {
  static constexpr const char* native_name = "int";
  int value;
  int convert(VALUE v) { return value_to_int(v, &value); }
  int get() const { return value; }
  void release() {}
};

template <>
struct from_ruby<double> {
  static constexpr const char* native_name = "double";
  double value;
  int convert(VALUE v) { return value_to_double(v, &value); }
  double get() const { return value; }
  void release() {}
};

template <>
struct from_ruby<const char*> {
  static constexpr const char* native_name = "char const *";
  char* text;
  int marker;
  int convert(VALUE v) {
    marker = ALLOC_BORROWED;
    // A String lends its own characters, which is all the general conversion would do here.
    if (RB_TYPE_P(v, T_STRING)) {
      text = RSTRING_PTR(v);
      return ST_OK;
    }
    text = nullptr;
    return value_to_cstring(v, &text, nullptr, &marker);
  }
  const char* get() const { return text; }
  void release() {
    if (marker == ALLOC_COPIED) delete[] text;
  }
};

// Result kinds.
template <class T>
struct to_ruby;

template <>
struct to_ruby<int> {
  static VALUE convert(int v) { return INT2NUM(v); }
};
template <>
struct to_ruby<long> {
  static VALUE convert(long v) { return LONG2NUM(v); }
};
template <>
struct to_ruby<double> {
  static VALUE convert(double v) { return DBL2NUM(v); }
};
template <>
struct to_ruby<const char*> {
  static VALUE convert(const char* v) { return cstring_to_value(v); }
};

// Receiver: a live native object of the class's type, or the receiver's argument error.
inline void* method_receiver(VALUE self, const class_def& def, const char* method) {
  void* object = nullptr;
  int status = unwrap_pointer_fast(self, &object, this_module.types[def.type]);
  // A receiver accepted by its tag can still hold no object: calling through it would crash.
  if (status_ok(status) && object == nullptr) status = ST_OBJECT_DELETED;
  if (!status_ok(status)) raise_argument_error(status, def.native_name, method, 1, self);
  return object;
}

template <class Kind>
inline void convert_argument(Kind& kind, VALUE value, const char* method, int argn) {
  int status = kind.convert(value);
  if (!status_ok(status)) raise_argument_error(status, Kind::native_name, method, argn, value);
}

// The steps every method takes. Everything alive here is trivially destructible, so the raises
// (longjmps) skip no destructor; C++ exceptions stop in guarded_call.
template <const class_def& Class, class Method, class Native, class R, class... A, std::size_t... I>
VALUE invoke(int argc, const VALUE* argv, VALUE self, R (*body)(Native*, A...), std::index_sequence<I...>) {
  check_arity(argc, static_cast<int>(sizeof...(A)));
  Native* object = static_cast<Native*>(method_receiver(self, Class, Method::name));
  std::tuple<from_ruby<std::decay_t<A>>...> args;
  // Left to right: the first wrong argument is the one reported.
  (convert_argument(std::get<I>(args), argv[I], Method::name, static_cast<int>(I) + 2), ...);
  call_failure failure;
  VALUE value = Qnil;
  bool called;
  if constexpr (std::is_void_v<R>) {
    called = guarded_call([&] { body(object, std::get<I>(args).get()...); }, &failure);
  } else {
    R result{};
    called = guarded_call([&] { result = body(object, std::get<I>(args).get()...); }, &failure);
    if (called) value = to_ruby<std::decay_t<R>>::convert(result);
  }
  (std::get<I>(args).release(), ...);
  if (!called) raise_call_failure(failure);
  return value;
}

template <class Native, class R, class... A>
constexpr std::size_t arity_of(R (*)(Native*, A...)) {
  return sizeof...(A);
}

template <const class_def& Class, class Method>
VALUE method_entry(int argc, VALUE* argv, VALUE self) {
  return invoke<Class, Method>(argc, argv, self, &Method::body, std::make_index_sequence<arity_of(&Method::body)>());
}

// A table row for a method described by a struct with `name` and a static `body(Native*, args...)`.
template <const class_def& Class, class Method>
constexpr method_def method_row() {
  return {Method::name, static_cast<int>(arity_of(&Method::body)), &method_entry<Class, Method>};
}

// initialize: constructs the native object with its default constructor. A second call replaces
// the object; the old one goes through the wrapper's free behaviour, so it is deleted exactly when
// the wrapper still owns it, whichever module (or copy of this one) made the wrapper.
template <const class_def& Class, class Native>
VALUE construct(int argc, VALUE* argv, VALUE self) {
  (void)argv;
  check_arity(argc, 0);
  if (!RB_TYPE_P(self, T_DATA)) rb_check_type(self, T_DATA);  // Ruby's check refuses typed data
  rb_check_frozen(self);
  Native* object = nullptr;
  call_failure failure;
  if (!guarded_call([&] { object = new (std::nothrow) Native(); }, &failure)) raise_call_failure(failure);
  if (object == nullptr) rb_memerror();
  data_object_replace(self, object, this_module.types[Class.type]);
  return self;
}

template <const class_def& Class, class Native>
constexpr method_def constructor_row() {
  return {"initialize", 0, &construct<Class, Native>};
}

template <const class_def& Class>
VALUE allocate_instance(VALUE klass) {
  return allocate_bound_instance(klass, this_module.types[Class.type]);
}

// May run on any Ractor's thread beside the others: it only deletes the object, which nothing else
// references (the library's destructor must keep no shared state unsynchronised); it cannot raise.
template <class Native>
void delete_object(void* ptr) {
  delete static_cast<Native*>(ptr);
}

template <class Native>
std::size_t native_size(const void* ptr) {
  return ptr ? sizeof(Native) : 0;
}

#endif
