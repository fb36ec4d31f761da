// Which wrapper types may carry RUBY_TYPED_THREAD_SAFE_FREE (Ruby 4.1): the collector may then call their
// free function on any thread, in parallel with other free functions and with running Ruby code, instead
// of deferring it. Headers without the flag (3.x, 4.0) get no bit at all: 3.4 gives bit 4 no meaning.
#ifndef VELQUIN_RUNTIME_THREAD_SAFE_FREE_H
#define VELQUIN_RUNTIME_THREAD_SAFE_FREE_H

#include "runtime/ruby_api.h"

// The work a wrapper type's free function does.
enum class free_work { nothing, tracking_removal, owning_delete, other };

// tracking_remove only queues the pointer under a lock of plain memory; an owning destroy declared
// free_immediately only deletes the object (README, Ractors). Any other destroy is a module's own,
// not known to be safe beside others.
constexpr free_work free_work_of(bool no_free, bool tracking_removal, bool owning_free_immediately) {
  if (no_free) return free_work::nothing;
  if (tracking_removal) return free_work::tracking_removal;
  return owning_free_immediately ? free_work::owning_delete : free_work::other;
}

constexpr bool free_safe_on_any_thread(free_work work) { return work != free_work::other; }

#ifdef RUBY_TYPED_THREAD_SAFE_FREE
constexpr VALUE thread_safe_free_bit = RUBY_TYPED_THREAD_SAFE_FREE;
#else
constexpr VALUE thread_safe_free_bit = 0;
#endif

// The flag bits for a type whose free function does work; bit is the header's flag (none: 0).
constexpr VALUE thread_safe_free_flags(free_work work, VALUE bit = thread_safe_free_bit) {
  return free_safe_on_any_thread(work) ? bit : 0;
}

#endif
