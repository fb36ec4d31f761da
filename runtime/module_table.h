// Ring membership of this module: the anchor global and the load-time join.
#ifndef VELQUIN_RUNTIME_MODULE_TABLE_H
#define VELQUIN_RUNTIME_MODULE_TABLE_H

#include "runtime/type_registry.h"

// May raise the interpreter's TypeError for a foreign anchor.
module_record* fetch_shared_module();
void publish_shared_module(module_record* module);
// Joins the ring and fills this_module.types; this_module.initial_types/initial_casts must be set.
void init_type_module();

#endif
