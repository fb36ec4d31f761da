// The velquinWrp extension's list: its classes and the pointer types it uses beside them, each named once.
#ifndef VELQUIN_BINDING_VELQUINWRP_H
#define VELQUIN_BINDING_VELQUINWRP_H

#include "runtime/runtime_init.h"

// Each class from its header, then the list.
#include "binding/testif.h"
using velquinWrp_module = module_list<classes<TestIF>, pointer_types<char>>;

#endif
