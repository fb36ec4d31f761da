// Which Ractor is running: what the runtime may touch off the main Ractor is limited.
#ifndef VELQUIN_RUNTIME_RACTORS_H
#define VELQUIN_RUNTIME_RACTORS_H

#include "runtime/ruby_api.h"

// Marks the Ractor running the load as the main one; called at load, on the main Ractor.
void init_ractor_check();

// True on the main Ractor (and before any check was set up, when no other Ractor can exist yet).
bool on_main_ractor();

// False once a Ractor beside the main one has started (for good), where the interpreter tells; true
// where it does not. Told natively: Ruby code such as Ractor.count can be redefined.
bool only_main_ractor_started();

#endif
