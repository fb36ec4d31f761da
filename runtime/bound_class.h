// Bound classes as the load sees them: what defines a Ruby class for one of the module's types, and the
// instances and arity errors of its methods. runtime/call.h builds these descriptions.
#ifndef VELQUIN_RUNTIME_BOUND_CLASS_H
#define VELQUIN_RUNTIME_BOUND_CLASS_H

#include <cstddef>

#include "runtime/type_registry.h"

typedef VALUE (*method_func)(int argc, VALUE* argv, VALUE self);

// One row of a class's method table; every method is registered with arity -1 and checks `arity`.
struct method_def {
  const char* name;
  int arity;
  method_func func;
};

// What the load and the calls of one bound class keep: its binding, which type records point at, and the
// record in use for its type, set once the module's table is complete.
template <class Native>
struct class_state {
  static inline class_binding binding = {Qnil, 0, nullptr, nullptr, 0};
  static inline type_record* type = nullptr;
};

// A Ruby class bound to one of the module's types, as runtime/call.h's bound_class<Native> writes it.
struct class_def {
  const char* ruby_name;             // defined under the extension's module
  const char* native_name;           // the receiver's type in argument errors, "TestIF *"
  class_binding* binding;            // filled at load, then shared through the type record
  type_record** type;                // filled at load with the record in use for the class's type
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

// Fills the binding, then defines the class, binds the record in use (*def.type, set by then) and
// registers allocation and methods. Run again (a retried load, a reload), it defines what is missing.
void define_bound_class(VALUE module, const class_def& def);

// An empty data object of a bound class, carrying its type tag.
VALUE new_class_instance(VALUE klass, type_record* type);
// The allocation function's object: new_class_instance, but see bound_class.cpp for copies.
VALUE allocate_bound_instance(VALUE klass, type_record* type);

[[noreturn]] void raise_arity_error(int given, int expected);

#endif
