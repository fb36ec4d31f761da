// The definitions and GC roots the runtime makes, and where: from Ruby 4.1 on only the main Ractor may
// define top-level names, and a root is marked only by the collector of the Ractor that registered it.
// Included by runtime/ruby_api.h after the interpreter's headers in code built on the runtime, so every
// registration of ours counts.
#ifndef VELQUIN_RUNTIME_RACTOR_RULES_H
#define VELQUIN_RUNTIME_RACTOR_RULES_H

#include <cstddef>

// 4.1 and later own top-level classes by the main Ractor; the emulation on 3.4 follows it.
#if defined(VELQUIN_RUBY41_RULES) || RUBY_API_VERSION_MAJOR > 4 || \
    (RUBY_API_VERSION_MAJOR == 4 && RUBY_API_VERSION_MINOR >= 1)
#define VELQUIN_CLASS_OWNERSHIP 1
#endif

#ifdef VELQUIN_CLASS_OWNERSHIP
// The error classes are made at load, on the main Ractor, instead of at their first raise.
constexpr bool error_classes_at_load = true;
#else
constexpr bool error_classes_at_load = false;
#endif

namespace ractor_rules {
// Counts a root; under the emulation aborts, naming it, when made off the main Ractor.
void root_registered(const char* what);
// Under the emulation aborts, naming it, when a definition is made off the main Ractor.
void definition_made(const char* kind, const char* name);
// Roots this module's runtime registered so far.
std::size_t roots_registered();
}  // namespace ractor_rules

inline void velquin_register_address(VALUE* address, const char* what) {
  ractor_rules::root_registered(what);
  (rb_gc_register_address)(address);
}

inline void velquin_register_mark_object(VALUE object, const char* what) {
  ractor_rules::root_registered(what);
  (rb_gc_register_mark_object)(object);
}

#define rb_gc_register_address(address) velquin_register_address((address), #address)
#define rb_gc_register_mark_object(object) velquin_register_mark_object((object), #object)

#ifdef VELQUIN_RUBY41_RULES
// Every definition call of ours goes through a check first; the name is the one defined.
#define VELQUIN_RULES_DEFINE(kind, name, call) (ractor_rules::definition_made((kind), (name)), (call))
#define rb_define_class(name, super) VELQUIN_RULES_DEFINE("class", (name), (rb_define_class)((name), (super)))
#define rb_define_class_under(outer, name, super) \
  VELQUIN_RULES_DEFINE("class", (name), (rb_define_class_under)((outer), (name), (super)))
#define rb_define_class_id_under(outer, id, super) \
  VELQUIN_RULES_DEFINE("class", rb_id2name(id), (rb_define_class_id_under)((outer), (id), (super)))
#define rb_define_module(name) VELQUIN_RULES_DEFINE("module", (name), (rb_define_module)(name))
#define rb_define_module_under(outer, name) \
  VELQUIN_RULES_DEFINE("module", (name), (rb_define_module_under)((outer), (name)))
#define rb_define_const(klass, name, value) \
  VELQUIN_RULES_DEFINE("constant", (name), (rb_define_const)((klass), (name), (value)))
#define rb_define_alloc_func(klass, func) \
  VELQUIN_RULES_DEFINE("allocator", rb_class2name(klass), (rb_define_alloc_func)((klass), (func)))
#define rb_undef_alloc_func(klass) VELQUIN_RULES_DEFINE("allocator", rb_class2name(klass), (rb_undef_alloc_func)(klass))
#define rb_undef_method(klass, name) VELQUIN_RULES_DEFINE("method", (name), (rb_undef_method)((klass), (name)))
#define rb_define_readonly_variable(name, address) \
  VELQUIN_RULES_DEFINE("global", (name), (rb_define_readonly_variable)((name), (address)))
#undef rb_define_method
#define rb_define_method(klass, name, func, arity) \
  VELQUIN_RULES_DEFINE("method", (name),           \
                       (rb_define_method)((klass), (name), reinterpret_cast<VALUE (*)(ANYARGS)>(func), (arity)))
#undef rb_define_private_method
#define rb_define_private_method(klass, name, func, arity) \
  VELQUIN_RULES_DEFINE(                                    \
      "method", (name),                                    \
      (rb_define_private_method)((klass), (name), reinterpret_cast<VALUE (*)(ANYARGS)>(func), (arity)))
#undef rb_define_module_function
#define rb_define_module_function(klass, name, func, arity) \
  VELQUIN_RULES_DEFINE(                                     \
      "method", (name),                                     \
      (rb_define_module_function)((klass), (name), reinterpret_cast<VALUE (*)(ANYARGS)>(func), (arity)))
#endif

#endif
