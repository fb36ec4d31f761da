// Entry point of the velquinWrp extension: this module's type table and its classes.
#include "binding/testif.h"
#include "runtime/runtime_init.h"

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

}  // namespace

type_record* initial_type_table[TYPE_COUNT];
cast_link* initial_cast_table[TYPE_COUNT];
module_record this_module = {storage.table, TYPE_COUNT, nullptr, nullptr, nullptr, nullptr};

extern "C" {
RUBY_FUNC_EXPORTED void Init_velquinWrp(void);
}

void Init_velquinWrp(void) { runtime_init({"VelquinWrp", build_types, classes, std::size(classes)}); }
