// The decision which wrapper types carry RUBY_TYPED_THREAD_SAFE_FREE: only the runtime's own free paths,
// and only where the interpreter's header defines the flag.
#include <gtest/gtest.h>

#include "runtime/thread_safe_free.h"

namespace {

// Holds the macro's presence as a constant, so the run-time test further down can branch on it
// without another #ifdef.
constexpr bool header_defines_flag =
#ifdef RUBY_TYPED_THREAD_SAFE_FREE
    true;
#else
    false;
#endif

// 3.x and 4.0 define no such flag; on them bit 4 means nothing and is never set.
static_assert(header_defines_flag || thread_safe_free_bit == 0, "no bit without the header's flag");
#if RUBY_API_VERSION_MAJOR < 4 || (RUBY_API_VERSION_MAJOR == 4 && RUBY_API_VERSION_MINOR < 1)
static_assert(!header_defines_flag, "the flag comes with Ruby 4.1");
// Evaluated at compile time, so a set bit stops the build before any test runs.
static_assert((thread_safe_free_flags(free_work::owning_delete) & 4) == 0, "bit 4 is not set before 4.1");
static_assert((thread_safe_free_flags(free_work::tracking_removal) & 4) == 0, "bit 4 is not set before 4.1");
#endif

// The rows fix the precedence: no_free wins even with both other inputs true, and removal wins
// over owning_immediate, so {false, true, true} gives tracking_removal.
TEST(ThreadSafeFree, WorkOfEachFreeFunction) {
  struct row {
    bool no_free, removal, owning_immediate;
    free_work work;
  } const rows[] = {
      {true, false, false, free_work::nothing},          {true, true, true, free_work::nothing},
      {false, true, false, free_work::tracking_removal}, {false, true, true, free_work::tracking_removal},
      {false, false, true, free_work::owning_delete},    {false, false, false, free_work::other},
  };
  for (const row& r : rows) {
    EXPECT_EQ(free_work_of(r.no_free, r.removal, r.owning_immediate), r.work)
        << r.no_free << r.removal << r.owning_immediate;
  }
}

TEST(ThreadSafeFree, OnlyTheRuntimesOwnPathsQualify) {
  // Passed explicitly so that the choice is tested on older headers too, where the default flag is
  // 0 and every kind of work would give the same result.
  const VALUE flag = 4;  // 4.1's value
  for (free_work work : {free_work::nothing, free_work::tracking_removal, free_work::owning_delete}) {
    EXPECT_TRUE(free_safe_on_any_thread(work));
    EXPECT_EQ(thread_safe_free_flags(work, flag), flag);
  }
  // Work of an unrecognised kind gets 0 even when a flag is offered.
  EXPECT_FALSE(free_safe_on_any_thread(free_work::other));
  EXPECT_EQ(thread_safe_free_flags(free_work::other, flag), VALUE{0});
}

TEST(ThreadSafeFree, TheHeadersFlagOrNothing) {
  for (free_work work : {free_work::nothing, free_work::tracking_removal, free_work::owning_delete, free_work::other}) {
    VALUE flags = thread_safe_free_flags(work);
    // Either value passes here, since which kinds qualify is checked above.
    EXPECT_TRUE(flags == 0 || flags == thread_safe_free_bit);
    if (!header_defines_flag) {
      EXPECT_EQ(flags, VALUE{0});
    }
  }
}

}  // namespace

// No interpreter is started: the tests use VALUE only as an integer.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
