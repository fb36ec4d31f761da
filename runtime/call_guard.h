// Runs library code so that no C++ exception reaches the interpreter, and raises what it caught.
#ifndef VELQUIN_RUNTIME_CALL_GUARD_H
#define VELQUIN_RUNTIME_CALL_GUARD_H

#include <cstdio>
#include <exception>
#include <new>

#include "runtime/ruby_api.h"

// What a library call threw; trivially destructible, so raising past it skips nothing.
struct call_failure {
  enum kind_t { NONE, NO_MEMORY, STD_EXCEPTION, UNKNOWN } kind;
  char what[256];
};

// Runs f; on a C++ exception records it and returns false, after the exception object is gone.
template <class F>
inline bool guarded_call(F&& f, call_failure* failure) noexcept {
  try {
    f();
    return true;
  } catch (const std::bad_alloc&) {
    failure->kind = call_failure::NO_MEMORY;
  } catch (const std::exception& e) {
    failure->kind = call_failure::STD_EXCEPTION;
    snprintf(failure->what, sizeof failure->what, "%s", e.what());
  } catch (...) {
    failure->kind = call_failure::UNKNOWN;
  }
  return false;
}

[[noreturn]] void raise_call_failure(const call_failure& failure);

#endif
