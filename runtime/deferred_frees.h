// Ruby 4.1's deferred free functions, emulated on 3.4 under VELQUIN_RUBY41_RULES: with several Ractors
// alive, 4.1 runs free functions that are not safe on any thread late, in batches. Elsewhere every call
// here gives back what it was given.
#ifndef VELQUIN_RUNTIME_DEFERRED_FREES_H
#define VELQUIN_RUNTIME_DEFERRED_FREES_H

#include "runtime/ruby_api.h"
#include "runtime/type_registry.h"

#ifdef VELQUIN_RUBY41_RULES
constexpr bool frees_deferred = true;
#else
constexpr bool frees_deferred = false;
#endif

// The free function a wrapper type carries for free_func: one that queues the work, under the emulation.
data_func deferred_free_function(data_func free_func);
// The free function behind one of this module's queueing ones; any other given back as it is.
data_func undeferred_free_function(data_func free_func);
// A type whose frees are queued runs them at a safe point, not during the sweep: the queue may be
// released from any of them.
constexpr VALUE deferred_free_flags(VALUE flags) {
  return frees_deferred ? flags & ~VALUE{RUBY_TYPED_FREE_IMMEDIATELY} : flags;
}
// Under the emulation: the test-only release (a private singleton method of module, named
// release_deferred_frees_ and this copy's address) and the one at exit.
void init_deferred_frees(VALUE module);

#endif
