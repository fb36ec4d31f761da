// The load's calls that can fire Ruby hooks (inherited, const_added, method_added and the like). Each
// runs under rb_protect: an exception after which the call's effect is there came from a hook, and the
// load goes on, so that a thread waiting on the same require (which Ruby then counts as loaded without
// running the entry point again) finds every class whole; the first such exception is re-raised once
// the binding is complete. Any other exception (the definition itself refused: FrozenError, TypeError)
// and any non-local exit other than a raise stop the load at once.
#ifndef VELQUIN_RUNTIME_LOAD_HOOKS_H
#define VELQUIN_RUNTIME_LOAD_HOOKS_H

#include "runtime/ruby_api.h"

// Runs load(arg) keeping hook exceptions of the calls below; then raises the first one kept. Whatever
// load raises itself propagates, and the kept one is dropped.
VALUE run_load_keeping_hook_errors(VALUE (*load)(VALUE arg), VALUE arg);

// rb_define_module_under, rb_define_class_id_under, rb_define_method (arity -1), rb_undef_method and
// rb_define_const, with a hook's exception kept. Outside a load an exception propagates as usual.
VALUE hooked_define_module(VALUE outer, const char* name);
VALUE hooked_define_class(VALUE outer, ID id, VALUE super);
void hooked_define_method(VALUE klass, const char* name, VALUE (*func)(int argc, VALUE* argv, VALUE self));
void hooked_undef_method(VALUE klass, const char* name);
void hooked_define_const(VALUE outer, const char* name, VALUE value);

#endif
