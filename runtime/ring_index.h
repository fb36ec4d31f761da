// The ring's type records by the class their binding names, and the ring's modules: what the call path
// asks of the ring (is this a wrapper, of which types) answered in constant time however large it is.
#ifndef VELQUIN_RUNTIME_RING_INDEX_H
#define VELQUIN_RUNTIME_RING_INDEX_H

#include <cstddef>

#include "runtime/type_registry.h"

// Creates what keeps the indexed classes known to the GC; at load, on the main Ractor.
void init_ring_index();

// This module's table is complete in the ring published with head: the index reads the ring again
// when head's next changes, which every later join does.
void ring_index_joined(const module_record* head);

// This module wrote a binding (bound a class, or rebound a record): the index reads the ring again.
void ring_index_changed();

// Up to capacity records of the ring whose binding's class is klass now, in ring order; their count.
// Runs no Ruby code, allocates nothing (but when the ring has changed), raises nothing.
std::size_t ring_records_of_class(VALUE klass, const type_record** out, std::size_t capacity);

// Whether record is one of the ring's module records, and the ring is closed (a marker of a wrapper).
bool ring_has_module(const void* record);

// Frees the index at process exit, once the interpreter is gone and nothing reads it any more.
void free_ring_index_tables();

#endif
