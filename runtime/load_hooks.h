// The load's calls that can fire Ruby hooks (inherited, const_added, method_added and the like). Each
// runs under rb_protect: an exception after which the call's effect is there came from a hook, and the
// load goes on, so that a thread waiting on the same require (which Ruby then counts as loaded without
// running the entry point again) finds every class whole; the first such exception is re-raised once
// the binding is complete. Any other exception (the definition itself refused: FrozenError, TypeError)
// and any non-local exit other than a raise stop the load at once.
#ifndef VELQUIN_RUNTIME_LOAD_HOOKS_H
#define VELQUIN_RUNTIME_LOAD_HOOKS_H

#include "runtime/ruby_api.h"

// One load's kept exception, on the stack of the entry point, so the collector sees it.
struct load_hooks {
  VALUE first_error;
  load_hooks* outer;  // the load that was running, if any
};

// Starts keeping hook exceptions for the calls below, until load_hooks_finish.
void load_hooks_begin(load_hooks* hooks);
// Stops keeping them; raises the first one kept.
void load_hooks_finish(load_hooks* hooks);

// rb_define_module_under, rb_define_class_id_under, rb_define_method (arity -1) and rb_undef_method, with a hook's
// exception kept. Outside a load (between begin and finish) an exception propagates as usual.
VALUE hooked_define_module(VALUE outer, const char* name);
VALUE hooked_define_class(VALUE outer, ID id, VALUE super);
void hooked_define_method(VALUE klass, const char* name, VALUE (*func)(int argc, VALUE* argv, VALUE self));
void hooked_undef_method(VALUE klass, const char* name);

#endif
