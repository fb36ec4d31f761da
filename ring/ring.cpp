// VelquinWrpRing: a read-only inspector of the ring of type tables that modules of the runtime publish.
//
// It only reads the records (their layouts come from runtime/type_registry.h) and never joins the ring,
// defines SWIG or writes anything: ring_read.cpp walks and checks the ring, ring_report.cpp gives it as
// data and text, ring_graph.cpp as a graph.
#include "ring/ring_graph.h"
#include "ring/ring_report.h"
#include "runtime/ruby_api_check.h"

extern "C" {
RUBY_FUNC_EXPORTED void Init_ring(void);
}

void Init_ring(void) {
  check_ruby_api("velquinWrp/ring");
  using namespace ring_inspector;
  VALUE module = rb_define_module("VelquinWrpRing");
  const struct {
    const char* name;
    VALUE (*function)(VALUE);
  } functions[] = {
      {"modules", ring_modules_method},
      {"check", ring_check_method},
      {"report", ring_report_method},
      {"dot", ring_dot_method},
  };
  for (const auto& f : functions) rb_define_module_function(module, f.name, f.function, 0);
}
