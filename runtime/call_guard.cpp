// Turns a caught C++ exception into the matching Ruby exception.
#include "runtime/call_guard.h"

void raise_call_failure(const call_failure& failure) {
  switch (failure.kind) {
    case call_failure::NO_MEMORY: rb_memerror();
    case call_failure::STD_EXCEPTION: rb_exc_raise(rb_exc_new_cstr(rb_eRuntimeError, failure.what));
    default: rb_exc_raise(rb_exc_new_cstr(rb_eRuntimeError, "unknown C++ exception from velquin"));
  }
}
