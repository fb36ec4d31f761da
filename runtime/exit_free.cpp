// The runtime's tables freed at process exit where the interpreter frees its own memory then
// (ruby_free_at_exit_p, Ruby 3.4 and later), so that a leak checker sees every block returned.
#include "runtime/exit_free.h"

#include <cstdlib>

#include "runtime/data_object.h"
#include "runtime/ring_index.h"
#include "runtime/ruby_api.h"
#include "runtime/tracking.h"

// Older interpreters never free everything at exit, so there is nothing to do there.
#if RUBY_API_VERSION_CODE >= 30400
// Weak: a build for 3.4 that another interpreter loads by mistake must reach Init, whose check of the
// interpreter's API names both versions, rather than fail in the dynamic loader (builds bind at load).
#pragma weak ruby_free_at_exit_p

namespace {
bool registered = false;

// Not an interpreter hook: ruby_vm_destruct runs its at-exit hooks before it frees the objects left,
// and their free functions still use the tracking tables. A handler of the C library's exit runs once
// the interpreter is gone.
void free_tables() {
  free_tracking_tables();
  free_data_object_tables();
  free_ring_index_tables();
}
}  // namespace

void free_tables_at_exit() {
  if (registered || &ruby_free_at_exit_p == nullptr || !ruby_free_at_exit_p()) return;
  registered = std::atexit(free_tables) == 0;
}
#else
void free_tables_at_exit() {}
#endif
