// The main-Ractor test through a Ractor-local marker: the interpreter has no public call for it.
#include "runtime/ractors.h"

namespace {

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
