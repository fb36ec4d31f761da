// The interpreter's encoding API, as a system header like the rest of Ruby's.
#ifndef VELQUIN_RUNTIME_RUBY_ENCODING_H
#define VELQUIN_RUNTIME_RUBY_ENCODING_H

#pragma GCC system_header
#include <ruby/encoding.h>

#endif
