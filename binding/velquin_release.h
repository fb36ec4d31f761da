// The check, at load, that the libvelquin.so in the process is the release this extension was built against.
#ifndef VELQUIN_BINDING_VELQUIN_RELEASE_H
#define VELQUIN_BINDING_VELQUIN_RELEASE_H

// Raises LoadError when the loaded libvelquin.so is another release (or warns once, and returns, under
// VELQUIN_ALLOW_OTHER_RELEASE=1). Call before anything is defined.
void check_velquin_release();

#endif
