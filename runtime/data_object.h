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

// The native pointer of a wrapper of either mode: both keep it in the same word.
inline void* data_object_pointer(VALUE object) { return DATA_PTR(object); }

// The free function collecting a data object of either mode would run on its pointer.
data_func data_object_free_func(VALUE object);

// The wrapper stops freeing its pointer: collecting it then runs only the tracking removal when type's
// binding tracks. Data objects that are no wrappers are left untouched.
void data_object_disown(VALUE object, const type_record* type);

// Gives a wrapper of a bound class the new pointer ptr, owned with the binding's destroy. The previous
// pointer goes through the free behaviour the wrapper had, as collecting it would have done: owned
// objects are freed whichever module (or copy of this one) made the wrapper.
void data_object_replace(VALUE object, void* ptr, const type_record* type);

// Whether a data object is a wrapper of some module of the convention; runs no Ruby code.
bool data_object_is_wrapper(VALUE object);

// The anchor publishing module, of this build's mode (runtime/anchor.h reads anchors of either mode).
VALUE data_object_anchor(VALUE klass, module_record* module);

// Typed mode: what a binding's native objects take (for ObjectSpace.memsize_of), and whether its
// destroy may run during the GC's sweep (it allocates nothing and calls no Ruby).
void describe_native_objects(const class_binding* binding, std::size_t (*size)(const void*), bool free_immediately);

#endif
