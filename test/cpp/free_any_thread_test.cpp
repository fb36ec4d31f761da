// The free paths a wrapper can carry (the owning destroy, the tracking removal, a tracked owned type's
// destroy) called from 16 threads at once, a million frees in all, while the main thread drains the
// tracking queue and looks entries up in an embedded interpreter. Built under ThreadSanitizer by
// mk/tsan.mk, where any report fails it; the end state is checked in every build.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "binding/velquinWrp.h"
#include "runtime/tracking.h"
#include "test/cpp/embedded_main.h"
#include "velquin/TestIF.h"

namespace {

constexpr int thread_count = 16;
constexpr long frees_per_thread = 62500;  // a million in all
// Pointers with a counted tracked wrapper, each removed once by one of the threads.
constexpr int tracked_count = 4096;
constexpr int tracked_per_thread = tracked_count / thread_count;
char tracked_slots[tracked_count];
// Pointers no wrapper of this module was counted for: their removals queue nodes of their own.
char untracked_slots[thread_count][64];

// A tracked owned type's destroy, as such a binding writes it: the removal, then the delete.
void tracked_owned_destroy(void* ptr) {
  tracking_remove(ptr);
  class_state<TestIF>::binding.destroy(ptr);
}

void free_many(int thread) {
  data_func owning_destroy = class_state<TestIF>::binding.destroy;
  int tracked_left = tracked_per_thread;
  for (long i = 0; i < frees_per_thread; ++i) {
    switch (i % 3) {
      case 0: owning_destroy(new TestIF()); break;
      case 1:
        if (tracked_left > 0) {
          tracking_remove(&tracked_slots[thread * tracked_per_thread + --tracked_left]);
        } else {
          tracking_remove(&untracked_slots[thread][i % 64]);
        }
        break;
      default: tracked_owned_destroy(new TestIF()); break;
    }
  }
}

// Runs f under rb_protect: true when it returned without raising.
template <class F>
bool protect(F f) {
  return NIL_P(raised_by(f));
}

TEST(FreeAnyThread, FreesOnSixteenThreadsBesideTheMainThreadsLookups) {
  VALUE objects = rb_ary_new_capa(tracked_count);
  ASSERT_TRUE(protect([&] {
    for (int i = 0; i < tracked_count; ++i) {
      VALUE object = rb_obj_alloc(rb_cObject);
      rb_ary_push(objects, object);
      tracking_add_wrapper(&tracked_slots[i], object);
    }
  }));
  ASSERT_EQ(tracking_queue().records, static_cast<std::size_t>(tracked_count));

  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([t, &finished] {
      free_many(t);
      finished.fetch_add(1, std::memory_order_release);
    });
  }
  // Each lookup runs the queue first: the removals are drained while the frees still come.
  long lookups = 0;
  bool raised = false;
  while (finished.load(std::memory_order_acquire) < thread_count && !raised) {
    raised = !protect([&] { tracking_lookup(&tracked_slots[lookups % tracked_count]); });
    ++lookups;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(raised);
  EXPECT_GT(lookups, 0);

  // Every tracked pointer was removed once: the last drain leaves no entry, record or queued free.
  int found = 0;
  ASSERT_TRUE(protect([&] {
    for (int i = 0; i < tracked_count; ++i) found += !NIL_P(tracking_lookup(&tracked_slots[i]));
  }));
  EXPECT_EQ(found, 0);
  tracking_queue_state state = tracking_queue();
  EXPECT_EQ(state.queued, 0u);
  EXPECT_EQ(state.records, 0u);
  RB_GC_GUARD(objects);
}

}  // namespace

int main(int argc, char** argv) { return run_embedded_suite(argc, argv); }
