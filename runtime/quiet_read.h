// Reads a global or instance variable with $VERBOSE off, restoring it even if the read raises.
#ifndef VELQUIN_RUNTIME_QUIET_READ_H
#define VELQUIN_RUNTIME_QUIET_READ_H

#include "runtime/ruby_api.h"

VALUE quiet_global_get(const char* name);
VALUE quiet_ivar_get(VALUE object, ID name);

#endif
