// Stand-in for the closed velquin library: TestIF with the behaviour the binding relies on.
#include "velquin/TestIF.h"
#include "velquin/velquin_test_hooks.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {
// Test hooks, kept off the per-call path of other threads: calls on many threads at once share no
// written memory. The counter changes only with construction and destruction, atomically.
std::atomic<long> live_objects{0};
// The text arguments of the last plus_char on this thread (tests read them on the thread that called).
thread_local const char* last_first __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local const char* last_second __attribute__((tls_model("initial-exec"))) = nullptr;
// Read on every call, written only when a test arms it; the exchange makes it fire exactly once.
std::atomic<int> throw_next{VELQUIN_THROW_NONE};

// Throws what a test asked for, once.
void maybe_throw() {
  if (throw_next.load(std::memory_order_relaxed) == VELQUIN_THROW_NONE) return;
  int kind = throw_next.exchange(VELQUIN_THROW_NONE, std::memory_order_relaxed);
  switch (kind) {
    case VELQUIN_THROW_BAD_ALLOC: throw std::bad_alloc();
    case VELQUIN_THROW_RUNTIME_ERROR: throw std::runtime_error("velquin test failure: 100% planned");
    case VELQUIN_THROW_INT: throw 42;
    default: break;
  }
}
}  // namespace

TestIF::TestIF() : text_(nullptr) {
  maybe_throw();
  live_objects.fetch_add(1, std::memory_order_relaxed);
}

TestIF::~TestIF() {
  delete[] text_;
  live_objects.fetch_sub(1, std::memory_order_relaxed);
}

int TestIF::plus_int(int a, int b) {
  maybe_throw();
  // Unsigned arithmetic wraps without undefined behaviour; the conversion back is modular in C++17 on g++.
  return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

const char* TestIF::plus_char(const char* a, const char* b) {
  last_first = a;
  last_second = b;
  maybe_throw();
  if (a == nullptr && b == nullptr) return nullptr;
  std::size_t la = a ? std::strlen(a) : 0;
  std::size_t lb = b ? std::strlen(b) : 0;
  char* joined = new char[la + lb + 1];
  if (la) std::memcpy(joined, a, la);
  if (lb) std::memcpy(joined + la, b, lb);
  joined[la + lb] = '\0';
  delete[] text_;
  text_ = joined;
  return text_;
}

long velquin_live_objects(void) { return live_objects.load(std::memory_order_relaxed); }

void velquin_last_text_args(const char** first, const char** second) {
  if (first) *first = last_first;
  if (second) *second = last_second;
}

void velquin_throw_next(int kind) { throw_next.store(kind, std::memory_order_relaxed); }

// No exception may leave through a C caller: failures become null or 0.
void* velquin_testif_new(void) {
  try {
    return new TestIF();
  } catch (...) {
    return nullptr;
  }
}
void velquin_testif_delete(void* object) { delete static_cast<TestIF*>(object); }
int velquin_testif_plus_int(void* object, int a, int b) {
  try {
    return static_cast<TestIF*>(object)->plus_int(a, b);
  } catch (...) {
    return 0;
  }
}
const char* velquin_testif_plus_char(void* object, const char* a, const char* b) {
  try {
    return static_cast<TestIF*>(object)->plus_char(a, b);
  } catch (...) {
    return nullptr;
  }
}
