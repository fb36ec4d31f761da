// VelquinWrpRing's module function that draws the ring.
#ifndef VELQUIN_RING_RING_GRAPH_H
#define VELQUIN_RING_RING_GRAPH_H

#include "runtime/ruby_api.h"

namespace ring_inspector {

// VelquinWrpRing.dot: the ring, its bindings and its problems in Graphviz's DOT language.
VALUE ring_dot_method(VALUE self);

}  // namespace ring_inspector

#endif
