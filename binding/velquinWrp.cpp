// Entry point of the velquinWrp extension: this module's type table and the load sequence.
#include "binding/testif.h"

namespace {

type_record testif_type = {"_p_TestIF", "TestIF *", nullptr, nullptr, nullptr, 0};
type_record char_type = {"_p_char", "char *", nullptr, nullptr, nullptr, 0};

cast_link testif_casts[] = {{&testif_type, nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
cast_link char_casts[] = {{&char_type, nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};

VALUE extension_module = Qnil;

}  // namespace

type_record* types[3] = {nullptr, nullptr, nullptr};
type_record* initial_type_table[] = {&testif_type, &char_type};
cast_link* initial_cast_table[] = {testif_casts, char_casts};
module_record this_module = {types, 2, nullptr, nullptr, nullptr, nullptr};

extern "C" {
RUBY_FUNC_EXPORTED void Init_velquinWrp(void);
}

void Init_velquinWrp(void) {
  init_runtime_module();
  rb_gc_register_address(&extension_module);
  extension_module = rb_define_module("VelquinWrp");
  init_type_module();
  for (std::size_t i = 0; i < this_module.size; ++i) define_pointer_class(types[i]);
  init_tracking();
  init_testif_class(extension_module);
}
