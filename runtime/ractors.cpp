// The main-Ractor test through a Ractor-local marker: the interpreter has no public call for it.
#include "runtime/ractors.h"

namespace {

// Ruby 3.1's libruby exports the main Ractor while it is the only one, and sets it to NULL for good
// when the first other Ractor starts. Weak: an interpreter that does not export it cannot tell.
#if RUBY_API_VERSION_CODE < 30200
extern "C" __attribute__((weak)) void* ruby_single_main_ractor;
#endif

// Set once at load, before any method of this module can run in another Ractor.
rb_ractor_local_key_t main_key = nullptr;
char main_marker;

}  // namespace

void init_ractor_check() {
  if (main_key != nullptr) return;
  main_key = rb_ractor_local_storage_ptr_newkey(nullptr);
  rb_ractor_local_storage_ptr_set(main_key, &main_marker);
}

// A new Ractor starts with empty local storage, so only the main one finds the marker. The lookup
// neither allocates nor raises, so free functions may ask too.
bool on_main_ractor() { return main_key == nullptr || rb_ractor_local_storage_ptr(main_key) == &main_marker; }

bool only_main_ractor_started() {
#if RUBY_API_VERSION_CODE < 30200
  return &ruby_single_main_ractor == nullptr || ruby_single_main_ractor != nullptr;
#else
  return true;
#endif
}
