// The VelquinWrp::TestIF class: what the entry point and the embedded tests see of it.
#ifndef VELQUIN_BINDING_TESTIF_H
#define VELQUIN_BINDING_TESTIF_H

#include "runtime/call.h"

// This extension's type table, in name order: the indices into this_module.types.
enum type_index : std::size_t { TYPE_TESTIF, TYPE_CHAR, TYPE_COUNT };

extern class_binding testif_binding;
extern const class_def testif_class;

#endif
