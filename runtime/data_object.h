// Wrapper objects in this build's object mode, and reading or disowning wrappers of either mode.
// Untyped mode makes untyped data objects whose free function other modules read and replace;
// typed mode (VELQUIN_TYPED_DATA) makes only TypedData objects, and their rb_data_type_t carries what
// the free function did. docs/object-convention.md gives the rules other modules follow.
#ifndef VELQUIN_RUNTIME_DATA_OBJECT_H
#define VELQUIN_RUNTIME_DATA_OBJECT_H

#include <cstddef>

#include "runtime/type_registry.h"

#ifdef VELQUIN_TYPED_DATA
constexpr bool data_objects_typed = true;
#else
constexpr bool data_objects_typed = false;
#endif

// A new wrapper of ptr with class klass for the type named name (kept, never copied): marked with the
// binding's mark function (none without a binding); collecting it runs free_func on ptr (null: nothing).
VALUE data_object_new(VALUE klass, void* ptr, const char* name, const class_binding* binding, data_func free_func);

// An empty instance of a bound class, freed with the binding's destroy, carrying type's tag.
VALUE data_object_new_instance(VALUE klass, const type_record* type);

// The native pointer of a wrapper of either mode, read and written: both keep it in the same word, which
// each mode reaches through its own struct.
#ifdef VELQUIN_TYPED_DATA
inline void* data_object_pointer(VALUE object) { return RTYPEDDATA(object)->data; }
inline void data_object_set_pointer(VALUE object, void* ptr) { RTYPEDDATA(object)->data = ptr; }
#else
inline void* data_object_pointer(VALUE object) { return RDATA(object)->data; }
inline void data_object_set_pointer(VALUE object, void* ptr) { RDATA(object)->data = ptr; }
#endif

// The free function collecting a data object of either mode would run on its pointer.
data_func data_object_free_func(VALUE object);

// The wrapper stops freeing its pointer: collecting it then runs only untrack (the tracking removal) when
// type's binding tracks. Data objects that are no wrappers are left untouched.
void data_object_disown(VALUE object, const type_record* type, data_func untrack);

// Gives a wrapper of a bound class the new pointer ptr, owned with the binding's destroy. The previous
// pointer goes through the free behaviour the wrapper had, as collecting it would have done: owned
// objects are freed whichever module (or copy of this one) made the wrapper.
void data_object_replace(VALUE object, void* ptr, const type_record* type);

// Whether a data object is a wrapper of some module of the convention; runs no Ruby code.
bool data_object_is_wrapper(VALUE object);

// A type name as characters and length: a record's name, a typed type's wrap_struct_name, or the end of
// a pointer class's name (which need not be NUL-terminated there).
struct type_name_view {
  const char* chars;
  std::size_t length;

  // Exactly these characters, over the whole length (a NUL inside ends no comparison early).
  bool equals(const char* other, std::size_t other_length) const;
};

// The native types of a wrapper: what native code recorded when it was made, which Ruby cannot write.
// A typed wrapper has one, its type's wrap_struct_name; an untyped pointer wrapper the one its class's
// own name "SWIG::TYPE<name>" gives; an untyped instance of a bound class those of the records whose
// binding's ruby_class is its class or nearest bound ancestor (this module's own classes keep their own
// table's record after another module rebinds it), possibly several.
struct native_types {
  static constexpr std::size_t capacity = 8;
  type_name_view names[capacity];
  std::size_t count;
  VALUE class_name;  // the String the name of a pointer class points into, kept alive on the stack

  // The one of names that is exactly the String tag, or null.
  const type_name_view* named_by(VALUE tag) const;
  bool includes(const char* name) const;
};

// What a wrapper is, as far as native code recorded it: its pointer, its native types, and the one of them
// its tag names. A tag that is no String (whose to_str is never run), nil, a NUL inside or any other name
// names none: only a copy of a native type's name is honest.
struct wrapper_identity {
  void* pointer;
  native_types native;
  const type_name_view* named;  // one of native.names
};

// Fills out with the identity of a data object; false when it is no wrapper or its tag names none of its
// native types. Runs no Ruby code and raises nothing.
bool data_object_identity(VALUE object, wrapper_identity* out);

// Records at load that klass, bound by this module to binding, wraps type, the record its table uses.
// Every class so recorded stays this module's own (and a GC root), also after a reload binds another.
void own_class_bound(const class_binding* binding, VALUE klass, const type_record* type);
// The binding this module made for a record of its table, else the record's binding: what this module's
// allocation and initialize give their objects even after another module bound the record to its class.
const class_binding* own_binding_of(const type_record* type);

// The anchor publishing module, of this build's mode (runtime/anchor.h reads anchors of either mode).
VALUE data_object_anchor(VALUE klass, module_record* module);

// Typed mode: what a binding's native objects take (for ObjectSpace.memsize_of), and whether its
// destroy may run during the GC's sweep (it allocates nothing and calls no Ruby).
void describe_native_objects(const class_binding* binding, std::size_t (*size)(const void*), bool free_immediately);

// Frees the wrapper types and the class list's heap nodes; only once no object is left (exit_free.cpp).
void free_data_object_tables();

#endif
