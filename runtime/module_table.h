// Ring membership of this module: the anchor global and the load-time join.
#ifndef VELQUIN_RUNTIME_MODULE_TABLE_H
#define VELQUIN_RUNTIME_MODULE_TABLE_H

#include "runtime/type_registry.h"

// May raise the interpreter's TypeError for a foreign anchor.
module_record* fetch_shared_module();
// Joins module (this module's record) to the ring and fills module->types; module->initial_types and
// initial_casts must be set.
void init_type_module(module_record* module);

#endif
