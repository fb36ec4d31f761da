// Tracking registry: SWIG's @__trackings__ Hash from native pointers to object addresses, and the
// tracked objects themselves in a WeakMap Ruby cannot name. A lookup gives nil unless the Hash still
// holds what was written for the object the map names (then rewritten to its current address);
// it never takes a value of the Hash for an object. Main Ractor only, except tracking_remove, the
// free function, which only queues the pointer for the main Ractor's next tracking operation.
#ifndef VELQUIN_RUNTIME_TRACKING_H
#define VELQUIN_RUNTIME_TRACKING_H

#include <cstddef>

#include "runtime/ruby_api.h"

void init_tracking();
VALUE pointer_key(void* address);
// Raises Ractor::UnsafeError off the main Ractor; touches nothing.
void tracking_check_main_ractor();
// Raises (Ractor::UnsafeError, FrozenError) unless a new entry may be written; touches nothing.
void tracking_check_writable();
void tracking_add(void* ptr, VALUE object);
// tracking_add for a tracked wrapper this module just made for ptr, whose free function (or its
// binding's destroy) calls tracking_remove: counted, so that the queue knows its predecessors.
void tracking_add_wrapper(void* ptr, VALUE object);
// The tracked object of ptr, or nil; accept (when given) verifies it before anything is written for it.
VALUE tracking_lookup(void* ptr, bool (*accept)(VALUE object, const void* context) = nullptr,
                      const void* context = nullptr);
// Forgets ptr's entry unless a live tracked wrapper of ptr holds it, at the main Ractor's next
// tracking operation (where a frozen Hash makes it wait).
void tracking_remove(void* ptr);

// A wrapper of ptr now frees nothing (disowned as a type that does not track), so its free function will
// never run the removal: given up now when this module counts a wrapper of ptr whose removal is still to
// come, so that its successors are not held for it.
void tracking_disowned(void* ptr);

// The removals queued, and the pointers with a record (their wrappers or queued frees).
struct tracking_queue_state {
  std::size_t queued;
  std::size_t records;
};
tracking_queue_state tracking_queue();

// Frees the tracking tables; only once the interpreter is gone and no free function can run (exit_free.cpp).
void free_tracking_tables();

#endif
