// VelquinWrp::TestIF: its type's names and its class, as the module's list and the tests see them.
#ifndef VELQUIN_BINDING_TESTIF_H
#define VELQUIN_BINDING_TESTIF_H

#include "runtime/call.h"

class TestIF;

template <>
struct native_type<TestIF> {
  static constexpr char name[] = "_p_TestIF";
  static constexpr char readable_name[] = "TestIF *";
  static const class_def ruby_class;  // binding/testif.cpp
};

#endif
