// The SWIG module, its pointer classes, and the names the runtime interns at load.
#ifndef VELQUIN_RUNTIME_RUNTIME_MODULE_H
#define VELQUIN_RUNTIME_RUNTIME_MODULE_H

#include "runtime/type_registry.h"

// Cached interned names, filled by init_runtime_module.
// Interned at load, on the main Ractor, and only read afterwards: calls on other Ractors need no
// first-use initialisation (which would be a lock held across the interpreter's symbol table).
extern ID id_swigtype;  // @__swigtype__
extern ID id_inspect;
extern ID id_method_missing;
extern ID id_dup;
extern ID id_clone;

VALUE runtime_module();
VALUE pointer_root_class();  // SWIG::Pointer, nil before the first pointer class
void init_runtime_module();
void define_pointer_class(type_record* type);
ID pointer_class_id(const type_record* type);     // "TYPE" followed by the mangled name
VALUE pointer_class_of(const type_record* type);  // SWIG's class for type; TypeError unless a pointer class

#endif
