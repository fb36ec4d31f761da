// For the C++ suites that embed the interpreter: a block run under rb_protect, so that a raise reaches
// the test as a value instead of unwinding through gtest's frames.
#ifndef VELQUIN_TEST_PROTECTED_CALL_H
#define VELQUIN_TEST_PROTECTED_CALL_H

#include "runtime/ruby_api.h"

// Runs f under rb_protect; returns the exception raised (cleared), or nil.
template <class F>
VALUE raised_by(F f) {
  struct holder {
    F* f;
    static VALUE run(VALUE arg) {
      (*reinterpret_cast<holder*>(arg)->f)();
      return Qnil;
    }
  } h{&f};
  int state = 0;
  rb_protect(holder::run, reinterpret_cast<VALUE>(&h), &state);
  if (state == 0) return Qnil;
  VALUE error = rb_errinfo();
  rb_set_errinfo(Qnil);
  return error;
}

#endif
