// The walk along the ring of module records: plain memory, no interpreter, always bounded.
#ifndef VELQUIN_RUNTIME_RING_WALK_H
#define VELQUIN_RUNTIME_RING_WALK_H

#include <cstddef>

#include "runtime/type_registry.h"

// Modules a walk of the ring visits at most; the ring inspector reports rings beyond it too.
constexpr std::size_t ring_module_limit = 10000;

// How a walk from the published head ended.
enum ring_shape {
  RING_CLOSED,    // back at the head: a sound ring
  RING_NO_HEAD,   // the head is null
  RING_OPEN,      // a module's next is null
  RING_LOOP,      // a module's next is a module met before, not the head
  RING_TOO_LONG,  // no end within the limit
};

struct ring_walk {
  ring_shape shape;
  std::size_t modules;            // distinct modules walked; the limit for RING_TOO_LONG
  const module_record* last;      // RING_OPEN, RING_LOOP: the module whose next is null or goes back
  const module_record* repeated;  // RING_LOOP: the module met again
  bool has_member;                // RING_CLOSED: member is one of the ring's modules
};

// Walks from head along next. Stops after at most 3 * (limit + 1) steps whatever the records hold,
// and reads nothing but the next fields.
ring_walk walk_ring(const module_record* head, const module_record* member, std::size_t limit = ring_module_limit);

#endif
