// Entry point of the velquinWrp extension.
#include "binding/velquinWrp.h"
#include "binding/velquin_release.h"
#include "runtime/load_hooks.h"
#include "runtime/ruby_api_check.h"
// VELQUIN_WRP_VERSION, which both builds generate from lib/velquinWrp/version.rb.
#include "velquinWrp_version.h"

namespace {

// VelquinWrp::VERSION, the version this binary was built as. lib/velquinWrp/version.rb may have defined it
// already (a gemspec read through Bundler): the two must agree, or this binary is not that source's. Part of
// the load, after the classes: a const_added hook's exception there is kept like any other.
void define_version(VALUE module) {
  const ID name = rb_intern("VERSION");
  if (!rb_const_defined_at(module, name)) {
    hooked_define_const(module, "VERSION", rb_obj_freeze(rb_utf8_str_new_cstr(VELQUIN_WRP_VERSION)));
    return;
  }
  const VALUE defined = rb_const_get_at(module, name);
  if (!RB_TYPE_P(defined, T_STRING) || rb_str_cmp(defined, rb_str_new_cstr(VELQUIN_WRP_VERSION)) != 0) {
    rb_raise(rb_eLoadError, "velquinWrp.so is version %s, but VelquinWrp::VERSION is already %" PRIsVALUE,
             VELQUIN_WRP_VERSION, rb_inspect(defined));
  }
}

}  // namespace

extern "C" {
RUBY_FUNC_EXPORTED void Init_velquinWrp(void);
}

void Init_velquinWrp(void) {
  check_ruby_api("velquinWrp");
  check_velquin_release();
  velquinWrp_module::init("VelquinWrp", define_version);
}
