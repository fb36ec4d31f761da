// The velquinWrp extension's list: its classes and the pointer types it uses beside them, each named once.
#ifndef VELQUIN_BINDING_VELQUINWRP_H
#define VELQUIN_BINDING_VELQUINWRP_H

#include "binding/testif.h"
#include "runtime/runtime_init.h"

using velquinWrp_module = module_list<classes<TestIF>, pointer_types<char>>;

#endif
