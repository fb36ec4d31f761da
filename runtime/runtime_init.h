// The load steps every extension module of these conventions runs before defining its classes.
#ifndef VELQUIN_RUNTIME_RUNTIME_INIT_H
#define VELQUIN_RUNTIME_RUNTIME_INIT_H

#include "runtime/call.h"
#include "runtime/type_table.h"

// What a module brings: its Ruby module name, its type list (built into records on first load),
// and its classes.
struct module_def {
  const char* ruby_name;
  void (*build_types)();  // fills this module's records and initial tables
  const class_def* const* classes;
  std::size_t class_count;
};

// SWIG, the extension's module, the type table and the ring, the pointer classes, tracking, and
// then each class. Returns the extension's module.
VALUE runtime_init(const module_def& def);

#endif
