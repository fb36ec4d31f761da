// The VelquinWrp::TestIF class: its binding record and the functions the interpreter calls.
#ifndef VELQUIN_BINDING_TESTIF_H
#define VELQUIN_BINDING_TESTIF_H

#include "runtime/object_bridge.h"

// This extension's type table: [0] the record in use for "_p_TestIF", [1] for "_p_char".
extern type_record* types[];
extern class_binding testif_binding;

VALUE new_class_instance(VALUE klass, type_record* type);
VALUE testif_allocate(VALUE klass);
void testif_free(void* ptr);
void init_testif_class(VALUE extension_module);

#endif
