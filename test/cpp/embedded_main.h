// The main of a C++ suite that embeds the interpreter: velquinWrp loaded, then every gtest test run
// inside the interpreter's stack.
#ifndef VELQUIN_TEST_EMBEDDED_MAIN_H
#define VELQUIN_TEST_EMBEDDED_MAIN_H

#include <gtest/gtest.h>

#include <cstdio>

#include "test/cpp/protected_call.h"

extern "C" void Init_velquinWrp(void);

inline int run_embedded_suite(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  RUBY_INIT_STACK;
  ruby_init();
  ruby_init_loadpath();
  if (!NIL_P(raised_by([] { Init_velquinWrp(); }))) {
    std::fprintf(stderr, "Init_velquinWrp raised\n");
    return 1;
  }
  int result = RUN_ALL_TESTS();
  ruby_cleanup(0);
  return result;
}

#endif
