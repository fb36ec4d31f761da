// Entry point of the velquinWrp extension: this module's type table and its classes.
#include "binding/testif.h"
#include "runtime/runtime_init.h"
// VELQUIN_WRP_VERSION, which both builds generate from lib/velquinWrp/version.rb.
#include "velquinWrp_version.h"

namespace {

constexpr type_def type_defs[] = {
    /* TYPE_TESTIF */ {"_p_TestIF", "TestIF *"},
    /* TYPE_CHAR */ {"_p_char", "char *"},
};
static_assert(std::size(type_defs) == TYPE_COUNT, "one entry per type index");
static_assert(sorted_by_name(type_defs), "the type table must be sorted by mangled name");

type_storage<TYPE_COUNT> storage;

void build_types() { build_type_tables(type_defs, nullptr, storage); }

const class_def* const classes[] = {&testif_class};

// VelquinWrp::VERSION, the version this binary was built as. lib/velquinWrp/version.rb may have defined it
// already (a gemspec read through Bundler): the two must agree, or this binary is not that source's.
void define_version(VALUE module) {
  const ID name = rb_intern("VERSION");
  if (!rb_const_defined_at(module, name)) {
    rb_define_const(module, "VERSION", rb_obj_freeze(rb_utf8_str_new_cstr(VELQUIN_WRP_VERSION)));
    return;
  }
  const VALUE defined = rb_const_get_at(module, name);
  if (!RB_TYPE_P(defined, T_STRING) || rb_str_cmp(defined, rb_str_new_cstr(VELQUIN_WRP_VERSION)) != 0) {
    rb_raise(rb_eLoadError, "velquinWrp.so is version %s, but VelquinWrp::VERSION is already %" PRIsVALUE,
             VELQUIN_WRP_VERSION, rb_inspect(defined));
  }
}

}  // namespace

type_record* initial_type_table[TYPE_COUNT];
cast_link* initial_cast_table[TYPE_COUNT];
module_record this_module = {storage.table, TYPE_COUNT, nullptr, nullptr, nullptr, nullptr};

extern "C" {
RUBY_FUNC_EXPORTED void Init_velquinWrp(void);
}

void Init_velquinWrp(void) { define_version(runtime_init({"VelquinWrp", build_types, classes, std::size(classes)})); }
