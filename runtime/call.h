// The call layer: a wrapped class and its methods described once, and the Ruby-callable functions
// generated from that description (arity, receiver, argument conversions, guarded call, result).
// It names no library class: a binding file gives the class's methods, one row each, and its builder.
#ifndef VELQUIN_RUNTIME_CALL_H
#define VELQUIN_RUNTIME_CALL_H

#include <array>
#include <cstddef>
#include <functional>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/bound_class.h"
#include "runtime/call_guard.h"
#include "runtime/conversions.h"
#include "runtime/data_object.h"
#include "runtime/errors.h"
#include "runtime/pointers.h"
#include "runtime/status.h"
#include "runtime/type_table.h"

inline void check_arity(int argc, int expected) {
  if (argc != expected) raise_arity_error(argc, expected);
}

// Scalar kinds: the C++ type's name in argument errors, and its loader, which reads a Ruby value into it
// with the type's own range check (a status, never a raise), and the result's conversion back.
template <class T>
struct scalar_kind;

template <>
struct scalar_kind<int> {
  static constexpr const char* native_name = "int";
  static int load(VALUE v, int* out) { return value_to_int(v, out); }
  static VALUE store(int v) { return INT2NUM(v); }
};

template <>
struct scalar_kind<long> {
  static constexpr const char* native_name = "long";
  static int load(VALUE v, long* out) { return value_to_long(v, out); }
  static VALUE store(long v) { return LONG2NUM(v); }
};

template <>
struct scalar_kind<double> {
  static constexpr const char* native_name = "double";
  static int load(VALUE v, double* out) { return value_to_double(v, out); }
  static VALUE store(double v) { return DBL2NUM(v); }
};

// Argument kinds. convert() returns a status and keeps the value; get() yields it for the body; release()
// runs after the result is converted. Every scalar kind is this one conversion.
template <class T>
struct from_ruby {
  static constexpr const char* native_name = scalar_kind<T>::native_name;
  T value;
  int convert(VALUE v) { return scalar_kind<T>::load(v, &value); }
  T get() const { return value; }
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

// Result kinds: the scalars, and texts copied into new Strings.
template <class T>
struct to_ruby {
  static VALUE convert(T v) { return scalar_kind<T>::store(v); }
};

template <>
struct to_ruby<const char*> {
  static VALUE convert(const char* v) { return cstring_to_value(v); }
};

// A class's type in receiver errors: the first alternative of its readable name ("Widget *" of
// "Widget *|Widget const *").
template <class Native>
struct receiver_name {
  static constexpr std::size_t size() {
    std::size_t n = 0;
    while (native_type<Native>::readable_name[n] != '\0' && native_type<Native>::readable_name[n] != '|') ++n;
    return n + 1;
  }
  static constexpr std::array<char, size()> spelled() {
    std::array<char, size()> out{};
    for (std::size_t i = 0; i + 1 < size(); ++i) out[i] = native_type<Native>::readable_name[i];
    return out;
  }
  static constexpr std::array<char, size()> text = spelled();
};

// Receiver: a live native object of the class's type, or the receiver's argument error.
template <class Native>
inline Native* method_receiver(VALUE self, const char* method) {
  void* object = nullptr;
  int status = unwrap_pointer_fast(self, &object, class_state<Native>::type);
  // A receiver accepted through its native type can still hold no object: calling through it would crash.
  if (status_ok(status) && object == nullptr) status = ST_OBJECT_DELETED;
  if (!status_ok(status)) raise_argument_error(status, receiver_name<Native>::text.data(), method, 1, self);
  return static_cast<Native*>(object);
}

template <class Kind>
inline void convert_argument(Kind& kind, VALUE value, const char* method, int argn) {
  int status = kind.convert(value);
  if (!status_ok(status)) raise_argument_error(status, Kind::native_name, method, argn, value);
}

// What a body is: a member function of the class, or a function taking the object first.
template <class F>
struct body_signature;
template <class C, class R, class... A>
struct body_signature<R (C::*)(A...)> {
  using result = R;
  using arguments = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct body_signature<R (C::*)(A...) const> : body_signature<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct body_signature<R (*)(C*, A...)> : body_signature<R (C::*)(A...)> {};

// The steps every method takes. Everything alive here is trivially destructible, so the raises (longjmps)
// skip no destructor; C++ exceptions stop in guarded_call.
template <class Native, auto Body, class... A, std::size_t... I>
VALUE invoke(int argc, const VALUE* argv, VALUE self, const char* method, std::tuple<A...>*,
             std::index_sequence<I...>) {
  using R = typename body_signature<decltype(Body)>::result;
  check_arity(argc, static_cast<int>(sizeof...(A)));
  Native* object = method_receiver<Native>(self, method);
  std::tuple<from_ruby<A>...> args;
  // Left to right: the first wrong argument is the one reported.
  (convert_argument(std::get<I>(args), argv[I], method, static_cast<int>(I) + 2), ...);
  call_failure failure;
  VALUE value = Qnil;
  bool called;
  if constexpr (std::is_void_v<R>) {
    called = guarded_call([&] { std::invoke(Body, object, std::get<I>(args).get()...); }, &failure);
  } else {
    R result{};
    called = guarded_call([&] { result = std::invoke(Body, object, std::get<I>(args).get()...); }, &failure);
    if (called) value = to_ruby<std::decay_t<R>>::convert(result);
  }
  (std::get<I>(args).release(), ...);
  if (!called) raise_call_failure(failure);
  return value;
}

// initialize: constructs the native object with its default constructor. A second call replaces the object;
// the old one goes through the wrapper's free behaviour, so it is deleted exactly when the wrapper still
// owns it, whichever module (or copy of this one) made the wrapper.
template <class Native>
VALUE construct(int argc, VALUE self) {
  check_arity(argc, 0);
  if (!RB_TYPE_P(self, T_DATA)) rb_check_type(self, T_DATA);  // Ruby's check refuses typed data
  rb_check_frozen(self);
  Native* object = nullptr;
  call_failure failure;
  if (!guarded_call([&] { object = new (std::nothrow) Native(); }, &failure)) raise_call_failure(failure);
  if (object == nullptr) rb_memerror();
  data_object_replace(self, object, class_state<Native>::type);
  return self;
}

// Rows of a method table, a std::tuple of them in registration order:
//   constexpr std::tuple testif_methods{constructor(), method<&TestIF::plus_int>("plus_int"),};
// A method is its body, a member function of the class (&TestIF::plus_int) or a function taking the
// object first, with its Ruby name.
template <auto Body>
struct method_spec {
  using arguments = typename body_signature<decltype(Body)>::arguments;
  static constexpr int arity = static_cast<int>(std::tuple_size_v<arguments>);
  const char* name;
  template <class Native>
  static VALUE call(int argc, const VALUE* argv, VALUE self, const char* name) {
    return invoke<Native, Body>(argc, argv, self, name, static_cast<arguments*>(nullptr),
                                std::make_index_sequence<arity>());
  }
};

template <auto Body>
constexpr method_spec<Body> method(const char* name) {
  return {name};
}

// initialize, with the class's default constructor.
struct constructor_spec {
  static constexpr int arity = 0;
  const char* name;
  template <class Native>
  static VALUE call(int argc, const VALUE*, VALUE self, const char*) {
    return construct<Native>(argc, self);
  }
};

constexpr constructor_spec constructor() { return {"initialize"}; }

// The Ruby-callable function of row I of Table; the row's name is a constant here.
template <class Native, const auto& Table, std::size_t I>
VALUE method_entry(int argc, VALUE* argv, VALUE self) {
  return std::get<I>(Table).template call<Native>(argc, argv, self, std::get<I>(Table).name);
}

template <class Native, const auto& Table, std::size_t... I>
constexpr std::array<method_def, sizeof...(I)> method_defs(std::index_sequence<I...>) {
  return {{{std::get<I>(Table).name, std::tuple_element_t<I, std::decay_t<decltype(Table)>>::arity,
            &method_entry<Native, Table, I>}...}};
}

template <class Native, const auto& Table>
inline constexpr auto method_table =
    method_defs<Native, Table>(std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(Table)>>>());

template <class Native>
VALUE allocate_instance(VALUE klass) {
  return allocate_bound_instance(klass, class_state<Native>::type);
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

// A bound class described by name: bound_class<TestIF>("TestIF").owned_objects().methods<rows>(). Its type's
// names come from native_type<Native>; every setting not named is off.
template <class Native>
class bound_class {
 public:
  constexpr explicit bound_class(const char* ruby_name)
      : def_{ruby_name,
             receiver_name<Native>::text.data(),
             &class_state<Native>::binding,
             &class_state<Native>::type,
             nullptr,
             nullptr,
             nullptr,
             0,
             nullptr,
             false,
             false,
             nullptr,
             0} {}

  // Class.new allocates an empty wrapper and initialize makes the object, which the wrapper owns and deletes.
  constexpr bound_class owned_objects() const {
    bound_class c = *this;
    c.def_.allocate = allocate_instance<Native>;
    c.def_.destroy = delete_object<Native>;
    c.def_.size = native_size<Native>;
    return c;
  }
  // Instances come only from wrapping; destroy releases an owned object.
  constexpr bound_class destroy(data_func f) const {
    bound_class c = *this;
    c.def_.destroy = f;
    return c;
  }
  constexpr bound_class mark(data_func f) const {
    bound_class c = *this;
    c.def_.mark = f;
    return c;
  }
  // One Ruby object per native pointer, through the shared tracking Hash.
  constexpr bound_class tracked() const {
    bound_class c = *this;
    c.def_.track_objects = 1;
    return c;
  }
  // destroy allocates nothing and calls no Ruby, so it may run during the GC's sweep.
  constexpr bound_class free_immediately() const {
    bound_class c = *this;
    c.def_.free_immediately = true;
    return c;
  }
  // The library's calls may run on several Ractors at once: its promise, not something the layer checks.
  constexpr bound_class ractor_safe() const {
    bound_class c = *this;
    c.def_.ractor_safe = true;
    return c;
  }
  template <const auto& Table>
  constexpr bound_class methods() const {
    bound_class c = *this;
    c.def_.methods = method_table<Native, Table>.data();
    c.def_.method_count = method_table<Native, Table>.size();
    return c;
  }

  constexpr operator class_def() const { return def_; }

 private:
  class_def def_;
};

#endif
