// Tracking registry: SWIG's @__trackings__ Hash from native pointers to object addresses, and the
// tracked objects themselves in a WeakMap Ruby cannot name. A lookup gives nil unless the Hash still
// holds what was written for the object the map names (then rewritten to its current address);
// it never takes a value of the Hash for an object. Main Ractor only; removal may run anywhere.
#ifndef VELQUIN_RUNTIME_TRACKING_H
#define VELQUIN_RUNTIME_TRACKING_H

#include "runtime/ruby_api.h"

void init_tracking();
VALUE pointer_key(void* address);
void tracking_add(void* ptr, VALUE object);
VALUE tracking_lookup(void* ptr);
void tracking_remove(void* ptr);

#endif
