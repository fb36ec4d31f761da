// Benchmark and test support: grows the runtime ring with generated modules of generated types, as an
// application loading many modules of the convention would, and makes untyped wrappers of their
// classes. Each generated module binds its types to one class of its own (VelquinRingLoad::M<n>).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/type_registry.h"

namespace {

// One generated module: its record, table, type records and identity links, never freed (others point at them).
struct generated_module {
  module_record record;
  std::vector<type_record*> table;
  std::vector<type_record> types;
  std::vector<cast_link> links;  // two per type: the identity link and the terminator
  std::vector<std::string> names;
  std::vector<std::string> readable;
  class_binding binding;
};

std::vector<generated_module*> generated;
std::vector<char*> texts;  // what the wrappers hold, kept for the life of the process
VALUE extension_module = Qnil;
VALUE plain_class = Qnil;

module_record* published_head() {
  VALUE anchor = rb_gv_get(contract::anchor_global);
  if (!RB_TYPE_P(anchor, T_DATA)) rb_raise(rb_eRuntimeError, "no ring published: require velquinWrp first");
  return static_cast<module_record*>(DATA_PTR(anchor));
}

// Untyped objects whatever the mode of the modules measured: what a module of the first edition makes.
VALUE untyped_object(VALUE klass, void* ptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#pragma push_macro("rb_data_object_wrap")
#undef rb_data_object_wrap
  return rb_data_object_wrap(klass, ptr, nullptr, nullptr);
#pragma pop_macro("rb_data_object_wrap")
#pragma GCC diagnostic pop
}

generated_module* make_module(std::size_t n, std::size_t types) {
  auto* m = new generated_module();
  m->names.resize(types);
  m->readable.resize(types);
  for (std::size_t i = 0; i < types; ++i) {
    char name[64];
    snprintf(name, sizeof name, "_p_RingLoad%zu_%zu", n, i);
    m->names[i] = name;
    m->readable[i] = std::string(name + 3) + " *";
  }
  // Tables are sorted by name: lookups by mangled name are binary searches.
  std::vector<std::size_t> order(types);
  for (std::size_t i = 0; i < types; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return m->names[a] < m->names[b]; });
  m->types.resize(types);
  m->links.resize(2 * types);
  m->table.resize(types + 1);
  char class_name[32];
  snprintf(class_name, sizeof class_name, "M%zu", n);
  m->binding = {rb_define_class_under(extension_module, class_name, rb_cObject), 0, nullptr, nullptr, 0};
  rb_gc_register_address(&m->binding.ruby_class);
  rb_undef_alloc_func(m->binding.ruby_class);
  for (std::size_t k = 0; k < types; ++k) {
    std::size_t i = order[k];
    type_record* type = &m->types[k];
    cast_link* identity = &m->links[2 * k];
    *identity = {type, nullptr, nullptr, nullptr};
    *type = {m->names[i].c_str(), m->readable[i].c_str(), nullptr, identity, &m->binding, 0};
    m->table[k] = type;
  }
  m->table[types] = nullptr;
  m->record = {m->table.data(), types, nullptr, nullptr, nullptr, nullptr};
  return m;
}

// VelquinRingLoad.join(modules, types): joins that many more generated modules right after the head.
VALUE ring_join(VALUE, VALUE modules, VALUE types) {
  long count = NUM2LONG(modules);
  long size = NUM2LONG(types);
  if (count < 0 || size < 1) rb_raise(rb_eArgError, "modules >= 0 and types >= 1");
  module_record* head = published_head();
  for (long i = 0; i < count; ++i) {
    generated_module* m = make_module(generated.size(), static_cast<std::size_t>(size));
    generated.push_back(m);
    m->record.next = head->next;
    head->next = &m->record;
  }
  return LONG2NUM(static_cast<long>(generated.size()));
}

generated_module* generated_at(VALUE index) {
  long n = NUM2LONG(index);
  if (n < 0 || n >= static_cast<long>(generated.size())) rb_raise(rb_eIndexError, "no module %ld", n);
  return generated[static_cast<std::size_t>(n)];
}

// A copy of text that lives as long as the process.
char* kept_copy(VALUE text) {
  const char* chars = StringValueCStr(text);
  texts.push_back(strdup(chars));
  return texts.back();
}

// What a wrapper holds: a copy of text, or the record itself without one.
void* pointee(generated_module* m, VALUE text) {
  return NIL_P(text) ? static_cast<void*>(&m->types[0]) : kept_copy(text);
}

// VelquinRingLoad.wrapper(n, text = nil): an untyped wrapper of generated module n's class, tagged with
// its first type, holding a copy of text.
VALUE ring_wrapper(int argc, VALUE* argv, VALUE) {
  rb_check_arity(argc, 1, 2);
  generated_module* m = generated_at(argv[0]);
  VALUE object = untyped_object(m->binding.ruby_class, pointee(m, argc == 2 ? argv[1] : Qnil));
  rb_ivar_set(object, rb_intern(contract::type_tag_ivar), rb_str_new_cstr(m->types[0].name));
  return object;
}

// VelquinRingLoad.untyped(klass, tag, text): an untyped data object of any class (whose allocator it
// undefines), tagged and holding a copy of text.
VALUE ring_untyped(VALUE, VALUE klass, VALUE tag, VALUE text) {
  Check_Type(klass, T_CLASS);
  // As data classes do: Ruby 3.2+ warns at the first data object of a class with an allocator.
  if (rb_get_alloc_func(klass)) rb_undef_alloc_func(klass);
  VALUE object = untyped_object(klass, kept_copy(text));
  rb_ivar_set(object, rb_intern(contract::type_tag_ivar), tag);
  return object;
}

type_record* record_named(const char* name) {
  const module_record* head = published_head();
  const module_record* module = head;
  do {
    for (std::size_t i = 0; i < module->size; ++i) {
      if (std::strcmp(module->types[i]->name, name) == 0) return module->types[i];
    }
    module = module->next;
  } while (module && module != head);
  rb_raise(rb_eArgError, "no record named %s in the ring", name);
}

// VelquinRingLoad.accept_as_char(n, count = 1): "_p_char" accepts the first count types of generated
// module n as they are, as a module that joins with such casts links them.
VALUE ring_accept_as_char(int argc, VALUE* argv, VALUE) {
  rb_check_arity(argc, 1, 2);
  generated_module* m = generated_at(argv[0]);
  long count = argc == 2 ? NUM2LONG(argv[1]) : 1;
  if (count < 0 || count > static_cast<long>(m->types.size())) rb_raise(rb_eArgError, "count out of range");
  type_record* text = record_named("_p_char");
  for (long i = 0; i < count; ++i) {
    auto* link = new cast_link{&m->types[static_cast<std::size_t>(i)], nullptr, text->casts, nullptr};
    if (text->casts) text->casts->prev = link;
    text->casts = link;
  }
  return Qnil;
}

// VelquinRingLoad.plain: an untyped data object of a class no module binds.
VALUE ring_plain(VALUE) { return untyped_object(plain_class, &plain_class); }

// VelquinRingLoad.type_names(n): the mangled names of generated module n.
VALUE ring_type_names(VALUE, VALUE index) {
  VALUE names = rb_ary_new();
  for (const std::string& name : generated_at(index)->names) {
    rb_ary_push(names, rb_str_new_cstr(name.c_str()));
  }
  return names;
}

}  // namespace

extern "C" {
RUBY_FUNC_EXPORTED void Init_velquinRingLoad(void);
}

void Init_velquinRingLoad(void) {
  rb_gc_register_address(&extension_module);
  extension_module = rb_define_module("VelquinRingLoad");
  rb_gc_register_address(&plain_class);
  plain_class = rb_define_class_under(extension_module, "Plain", rb_cObject);
  rb_undef_alloc_func(plain_class);
  rb_define_module_function(extension_module, "join", ring_join, 2);
  rb_define_module_function(extension_module, "wrapper", ring_wrapper, -1);
  rb_define_module_function(extension_module, "untyped", ring_untyped, 3);
  rb_define_module_function(extension_module, "accept_as_char", ring_accept_as_char, -1);
  rb_define_module_function(extension_module, "plain", ring_plain, 0);
  rb_define_module_function(extension_module, "type_names", ring_type_names, 1);
}
