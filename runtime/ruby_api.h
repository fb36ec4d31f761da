// The one place the interpreter's headers come in; they are treated as system headers.
#ifndef VELQUIN_RUNTIME_RUBY_API_H
#define VELQUIN_RUNTIME_RUBY_API_H

#pragma GCC system_header
#include <ruby.h>
#include <ruby/ractor.h>
#include <ruby/version.h>
#include <ruby/vm.h>

// Interpreters without the untyped data API leave typed data as the only object mode.
#if !defined(VELQUIN_TYPED_DATA) && !defined(Data_Wrap_Struct)
#define VELQUIN_TYPED_DATA 1
#endif

#ifdef VELQUIN_TYPED_DATA
#include "runtime/no_untyped_data.h"
#endif

// The ring inspector and the test fixtures that link no runtime make no calls of the runtime's.
#ifdef VELQUIN_RUNTIME
#include "runtime/ractor_rules.h"
#endif

#endif
