// The write-barrier test types of velquinCross (stores.cpp).
#pragma once

#include "runtime/ruby_api.h"

// Defines VelquinCross::RawStore and VelquinCross::BarrierStore under module.
void define_store_classes(VALUE module);
