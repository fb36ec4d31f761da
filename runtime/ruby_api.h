// The one place the interpreter's headers come in; they are treated as system headers.
#ifndef VELQUIN_RUNTIME_RUBY_API_H
#define VELQUIN_RUNTIME_RUBY_API_H

#pragma GCC system_header
#include <ruby.h>
#include <ruby/ractor.h>

#endif
