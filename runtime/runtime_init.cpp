// The load sequence, written once for every module that links this runtime.
#include "runtime/runtime_init.h"

#include "runtime/deferred_frees.h"
#include "runtime/errors.h"
#include "runtime/exit_free.h"
#include "runtime/load_hooks.h"
#include "runtime/module_table.h"
#include "runtime/ring_index.h"
#include "runtime/runtime_module.h"
#include "runtime/tracking.h"

namespace {
VALUE extension_module = Qnil;
bool types_built = false;

// The load, run with the hooks' exceptions kept to its end.
VALUE run_load(VALUE arg) {
  const module_def& def = *reinterpret_cast<const module_def*>(arg);
  module_record* module = own_module();
  init_runtime_module();
  init_ring_index();
  if (NIL_P(extension_module)) rb_gc_register_address(&extension_module);
  extension_module = hooked_define_module(rb_cObject, def.ruby_name);
  // Once per process: after the first join other modules' lists may hold these links.
  if (!types_built) {
    build_type_tables(def.types, def.type_count, def.casts, def.cast_count, def.records, def.links, def.initial_types,
                      def.initial_casts);
    module->types = def.table;
    module->size = def.type_count;
    module->initial_types = def.initial_types;
    module->initial_casts = def.initial_casts;
    types_built = true;
  }
  init_type_module(module);
  for (std::size_t i = 0; i < module->size; ++i) define_pointer_class(module->types[i]);
  init_tracking();
  free_tables_at_exit();
  define_error_classes_at_load();
  init_deferred_frees(extension_module);
  for (std::size_t i = 0; i < def.class_count; ++i) {
    // The table is complete from here on: the record in use for each type stays the same.
    *def.classes[i]->type = module->types[def.class_types[i]];
    define_bound_class(extension_module, *def.classes[i]);
  }
  if (def.finish) def.finish(extension_module);
  return extension_module;
}
}  // namespace

VALUE runtime_init(const module_def& def) {
  return run_load_keeping_hook_errors(run_load, reinterpret_cast<VALUE>(&def));
}
