// The deferred free functions of runtime/deferred_frees.h: each free function of a wrapper type gets a
// queueing one of its own, and the queue runs in reverse order once 65,536 frees wait, when a test asks,
// and at exit. Nothing runs at the end of a collection: frees come late and in batches, as on 4.1.
#include "runtime/deferred_frees.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// One queueing function per distinct free function; the runtime and its modules use a handful.
constexpr std::size_t slot_count = 32;
std::atomic<data_func> originals[slot_count];
std::atomic<std::size_t> slots_used{0};
std::mutex slots_adding;

struct pending_free {
  data_func func;
  void* ptr;
};
constexpr std::size_t release_at = 65536;
// Plain memory behind a lock never held across a free function: a free that starts a collection, or
// runs on another thread, queues into the emptied queue meanwhile.
std::mutex pending_lock;
pending_free pending[release_at];
std::size_t pending_count = 0;

// Takes everything queued, under the lock; null when nothing waits. Without memory for the batch the
// frees cannot be kept apart from new ones: stop rather than lose them.
pending_free* take_pending(std::size_t* count) {
  if (pending_count == 0) return nullptr;
  auto* batch = static_cast<pending_free*>(std::malloc(pending_count * sizeof(pending_free)));
  if (batch == nullptr) {
    std::fputs("velquinWrp: out of memory while releasing deferred frees\n", stderr);
    std::abort();
  }
  std::memcpy(batch, pending, pending_count * sizeof(pending_free));
  *count = pending_count;
  pending_count = 0;
  return batch;
}

void run_reversed(pending_free* batch, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) batch[i].func(batch[i].ptr);
  std::free(batch);
}

void defer(data_func func, void* ptr) {
  pending_free* batch = nullptr;
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> locked(pending_lock);
    pending[pending_count++] = {func, ptr};
    if (pending_count == release_at) batch = take_pending(&count);
  }
  if (batch) run_reversed(batch, count);
}

void release_all() {
  for (;;) {
    pending_free* batch = nullptr;
    std::size_t count = 0;
    {
      std::lock_guard<std::mutex> locked(pending_lock);
      batch = take_pending(&count);
    }
    if (batch == nullptr) return;
    run_reversed(batch, count);
  }
}

template <std::size_t N>
void queued_free(void* ptr) {
  defer(originals[N].load(std::memory_order_acquire), ptr);
}

template <std::size_t... N>
constexpr std::array<data_func, sizeof...(N)> queueing_functions(std::index_sequence<N...>) {
  return {{&queued_free<N>...}};
}
constexpr std::array<data_func, slot_count> queueing = queueing_functions(std::make_index_sequence<slot_count>{});

data_func queueing_for(data_func free_func) {
  std::size_t used = slots_used.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i) {
    if (originals[i].load(std::memory_order_relaxed) == free_func) return queueing[i];
  }
  std::lock_guard<std::mutex> adding(slots_adding);
  used = slots_used.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < used; ++i) {
    if (originals[i].load(std::memory_order_relaxed) == free_func) return queueing[i];
  }
  if (used == slot_count) {
    std::fputs("velquinWrp: more distinct free functions than the deferred-free emulation has slots\n", stderr);
    std::abort();
  }
  originals[used].store(free_func, std::memory_order_relaxed);
  slots_used.store(used + 1, std::memory_order_release);
  return queueing[used];
}

VALUE release_deferred_frees(VALUE) {
  release_all();
  return Qnil;
}

}  // namespace

data_func deferred_free_function(data_func free_func) {
  // Nothing to do, or the interpreter's own xfree, which must not outlive it: left as they are.
  if (!frees_deferred || free_func == nullptr || free_func == RUBY_TYPED_DEFAULT_FREE) return free_func;
  return queueing_for(free_func);
}

data_func undeferred_free_function(data_func free_func) {
  std::size_t used = slots_used.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i) {
    if (queueing[i] == free_func) return originals[i].load(std::memory_order_relaxed);
  }
  return free_func;
}

void init_deferred_frees(VALUE module) {
  if (!frees_deferred) return;
  // Named after this copy's queue: a second copy of the extension, which defines the same module, keeps
  // its own release beside this one. A reload of this copy finds it defined already.
  char name[64];
  std::snprintf(name, sizeof name, "release_deferred_frees_%p", static_cast<void*>(pending));
  VALUE singleton = rb_singleton_class(module);
  if (!rb_method_boundp(singleton, rb_intern(name), 0)) {
    rb_define_private_method(singleton, name, release_deferred_frees, 0);
  }
  static bool at_exit_set = false;
  if (!at_exit_set) at_exit_set = std::atexit(release_all) == 0;
}
