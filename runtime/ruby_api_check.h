// The first step of every Init: refuse an interpreter of another Ruby API than the one compiled for. Ruby
// code can redefine RUBY_VERSION and RbConfig, so the loader's choice of a build is only a guess, and a build
// for another API crashes or silently misreads the interpreter's structures.
#ifndef VELQUIN_RUNTIME_RUBY_API_CHECK_H
#define VELQUIN_RUNTIME_RUBY_API_CHECK_H

#include "runtime/ruby_api.h"

// Raises LoadError naming both versions when the running interpreter's ruby_api_version differs. Uses only
// rb_raise and rb_eLoadError, which every Ruby 3 exports alike.
inline void check_ruby_api(const char* extension) {
  const int compiled[3] = {RUBY_API_VERSION_MAJOR, RUBY_API_VERSION_MINOR, RUBY_API_VERSION_TEENY};
  for (int i = 0; i < 3; ++i) {
    if (ruby_api_version[i] == compiled[i]) continue;
    rb_raise(rb_eLoadError,
             "%s: this build is for Ruby API %d.%d.%d, but the running interpreter's is %d.%d.%d; install or "
             "build %s for this Ruby",
             extension, compiled[0], compiled[1], compiled[2], ruby_api_version[0], ruby_api_version[1],
             ruby_api_version[2], extension);
  }
}

#endif
