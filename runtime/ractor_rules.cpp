// Counting and checking of the runtime's definitions and roots (runtime/ractor_rules.h).
#include "runtime/ruby_api.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/ractors.h"

namespace {
std::atomic<std::size_t> roots{0};

// Names what 4.1 would refuse and stops: a raise could be rescued and the fault missed.
void refuse_off_main(const char* kind, const char* name) {
#ifdef VELQUIN_RUBY41_RULES
  if (on_main_ractor()) return;
  std::fprintf(stderr, "velquinWrp: %s %s defined off the main Ractor (Ruby 4.1 refuses it)\n", kind,
               name ? name : "(unnamed)");
  std::abort();
#else
  (void)kind;
  (void)name;
#endif
}
}  // namespace

namespace ractor_rules {
void root_registered(const char* what) {
  refuse_off_main("root", what);
  roots.fetch_add(1, std::memory_order_relaxed);
}

void definition_made(const char* kind, const char* name) { refuse_off_main(kind, name); }

std::size_t roots_registered() { return roots.load(std::memory_order_relaxed); }
}  // namespace ractor_rules
