// Running the load's hook-firing calls under rb_protect, and keeping a hook's exception to the end.
#include "runtime/load_hooks.h"

namespace {
// The running load's first exception from a hook, kept in its frame (where the collector sees it). A
// module's entry point does not run inside itself, and loads run on the main Ractor: one load at a time
// uses this module's copy of the runtime.
struct load_hooks {
  VALUE first_error;
};
load_hooks* current = nullptr;

struct module_call {
  VALUE outer;
  const char* name;
};
struct class_call {
  VALUE outer;
  ID id;
  VALUE super;
};
struct method_call {
  VALUE klass;
  const char* name;
  VALUE (*func)(int, VALUE*, VALUE);
};

struct const_call {
  VALUE outer;
  const char* name;
  VALUE value;
};

VALUE call_define_module(VALUE arg) {
  const module_call* call = reinterpret_cast<const module_call*>(arg);
  return rb_define_module_under(call->outer, call->name);
}

VALUE call_define_class(VALUE arg) {
  const class_call* call = reinterpret_cast<const class_call*>(arg);
  return rb_define_class_id_under(call->outer, call->id, call->super);
}

VALUE call_define_method(VALUE arg) {
  const method_call* call = reinterpret_cast<const method_call*>(arg);
  rb_define_method(call->klass, call->name, call->func, -1);
  return Qnil;
}

VALUE call_undef_method(VALUE arg) {
  const method_call* call = reinterpret_cast<const method_call*>(arg);
  rb_undef_method(call->klass, call->name);
  return Qnil;
}

VALUE call_define_const(VALUE arg) {
  const const_call* call = reinterpret_cast<const const_call*>(arg);
  rb_define_const(call->outer, call->name, call->value);
  return Qnil;
}

// The constant id of outer when it is an object of type (a module or a class), else Qundef. Runs no
// Ruby code: the definitions below set their constant before any hook runs.
VALUE defined_constant(VALUE outer, ID id, ruby_value_type type) {
  if (!rb_const_defined_at(outer, id)) return Qundef;
  VALUE value = rb_const_get_at(outer, id);
  return RB_TYPE_P(value, type) ? value : Qundef;
}

// Runs call; when it raised and done says the call's effect is there, the exception was a hook's: kept
// (the first of the load) and cleared. Anything else goes on unwinding.
VALUE run_hooked(VALUE (*call)(VALUE), VALUE arg, bool (*done)(VALUE arg)) {
  if (current == nullptr) return call(arg);
  int state = 0;
  VALUE result = rb_protect(call, arg, &state);
  if (state == 0) return result;
  VALUE error = rb_errinfo();
  // A throw's tag data and a kill's signal are no exceptions: they go on at once.
  bool exception = !RB_SPECIAL_CONST_P(error) && RB_BUILTIN_TYPE(error) == T_OBJECT &&
                   RTEST(rb_obj_is_kind_of(error, rb_eException));
  if (!exception || !done(arg)) rb_jump_tag(state);
  if (NIL_P(current->first_error)) current->first_error = error;
  rb_set_errinfo(Qnil);
  return Qundef;
}

bool module_done(VALUE arg) {
  const module_call* call = reinterpret_cast<const module_call*>(arg);
  return defined_constant(call->outer, rb_intern(call->name), T_MODULE) != Qundef;
}

bool class_done(VALUE arg) {
  const class_call* call = reinterpret_cast<const class_call*>(arg);
  VALUE klass = defined_constant(call->outer, call->id, T_CLASS);
  return klass != Qundef && rb_class_superclass(klass) == call->super;
}

bool const_done(VALUE arg) {
  const const_call* call = reinterpret_cast<const const_call*>(arg);
  const ID id = rb_intern(call->name);
  return rb_const_defined_at(call->outer, id) && rb_const_get_at(call->outer, id) == call->value;
}

// A method's definition raises only before it is made, and then only because the class is frozen.
bool method_done(VALUE arg) { return !RB_OBJ_FROZEN(reinterpret_cast<const method_call*>(arg)->klass); }
}  // namespace

namespace {
VALUE end_load(VALUE) {
  current = nullptr;
  return Qnil;
}
}  // namespace

VALUE run_load_keeping_hook_errors(VALUE (*load)(VALUE arg), VALUE arg) {
  load_hooks hooks{Qnil};
  current = &hooks;
  VALUE result = rb_ensure(load, arg, end_load, Qnil);
  if (!NIL_P(hooks.first_error)) rb_exc_raise(hooks.first_error);
  return result;
}

VALUE hooked_define_module(VALUE outer, const char* name) {
  module_call call{outer, name};
  VALUE module = run_hooked(call_define_module, reinterpret_cast<VALUE>(&call), module_done);
  return module != Qundef ? module : defined_constant(outer, rb_intern(name), T_MODULE);
}

VALUE hooked_define_class(VALUE outer, ID id, VALUE super) {
  class_call call{outer, id, super};
  VALUE klass = run_hooked(call_define_class, reinterpret_cast<VALUE>(&call), class_done);
  return klass != Qundef ? klass : defined_constant(outer, id, T_CLASS);
}

void hooked_define_method(VALUE klass, const char* name, VALUE (*func)(int argc, VALUE* argv, VALUE self)) {
  method_call call{klass, name, func};
  run_hooked(call_define_method, reinterpret_cast<VALUE>(&call), method_done);
}

void hooked_define_const(VALUE outer, const char* name, VALUE value) {
  const_call call{outer, name, value};
  run_hooked(call_define_const, reinterpret_cast<VALUE>(&call), const_done);
}

void hooked_undef_method(VALUE klass, const char* name) {
  method_call call{klass, name, nullptr};
  run_hooked(call_undef_method, reinterpret_cast<VALUE>(&call), method_done);
}
