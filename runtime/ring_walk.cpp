// Bounded walk of the module ring, with Brent's cycle detection so that no record is ever marked or
// copied: the ring belongs to every module and may be broken by any of them.
#include "runtime/ring_walk.h"

namespace {

ring_walk result_of(ring_shape shape, std::size_t modules) { return {shape, modules, nullptr, nullptr, false}; }

// A cycle of length cycle_length was found somewhere after head (never through it): finds where it
// starts, and reports it as a loop when its modules fit the limit.
ring_walk loop_result(const module_record* head, std::size_t cycle_length, std::size_t limit) {
  const module_record* ahead = head;
  for (std::size_t i = 0; i < cycle_length; ++i) ahead = ahead->next;
  const module_record* start = head;
  std::size_t tail = 0;
  while (start != ahead) {
    start = start->next;
    ahead = ahead->next;
    ++tail;
  }
  if (tail + cycle_length > limit) return result_of(RING_TOO_LONG, limit);
  const module_record* last = start;
  for (std::size_t i = 1; i < cycle_length; ++i) last = last->next;
  ring_walk result = result_of(RING_LOOP, tail + cycle_length);
  result.last = last;
  result.repeated = start;
  return result;
}

}  // namespace

ring_walk walk_ring(const module_record* head, const module_record* member, std::size_t limit) {
  if (head == nullptr) return result_of(RING_NO_HEAD, 0);
  // Brent: the saved module moves to the walk's position at each power of two; meeting it again
  // means a cycle of the distance since. Within the limit a cycle is met before 3 * limit steps.
  const module_record* saved = head;
  std::size_t power = 1;
  std::size_t distance = 0;
  const std::size_t step_cap = 3 * (limit + 1);
  bool has_member = false;
  const module_record* module = head;
  for (std::size_t i = 0;; ++i) {
    // Past the limit the walk goes on only to tell a loop that fits the limit from a long ring.
    bool within = i < limit;
    if (within && module == member) has_member = true;
    const module_record* next = module->next;
    if (next == head || next == nullptr) {
      if (!within) return result_of(RING_TOO_LONG, limit);
      ring_walk result = result_of(next ? RING_CLOSED : RING_OPEN, i + 1);
      if (next == nullptr) result.last = module;
      result.has_member = has_member && next != nullptr;
      return result;
    }
    ++distance;
    if (next == saved) return loop_result(head, distance, limit);
    if (distance == power) {
      saved = next;
      power *= 2;
      distance = 0;
    }
    if (i + 1 == step_cap) return result_of(RING_TOO_LONG, limit);
    module = next;
  }
}
