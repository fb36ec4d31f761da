// The ring as Ruby data and as text: VelquinWrpRing.modules, .check and .report.
#include "ring/ring_report.h"

#include "ring/ring_read.h"

#include <link.h>

#include <cstring>

namespace ring_inspector {

namespace {

// Turns the runtime ring into Ruby Hashes for modules, sentences for check and text for report.
// Each call starts over: it reads the anchor, gathers the ring's modules, then goes through each
// module's type table and each type's cast list, so no state is kept between calls. An anchor with
// a problem makes modules raise a TypeError, while report puts it in its list of problems.
VALUE symbol(const char* name) { return ID2SYM(rb_intern(name)); }

// The walk stops at a null link, at a link already seen or at link_limit entries, so a list that
// loops still ends. Links A, B and back to A give two entries. Links are told apart by their own
// address, so two links to the same type are both listed.
VALUE describe_casts(const type_record* type) {
  VALUE casts = rb_ary_new();
  VALUE seen = rb_hash_new();
  for (const cast_link* link = type->casts; link && RARRAY_LEN(casts) < link_limit; link = link->next) {
    if (RTEST(rb_hash_lookup(seen, address_value(link)))) break;
    rb_hash_aset(seen, address_value(link), Qtrue);
    VALUE entry = rb_hash_new();
    rb_hash_aset(entry, symbol("type"), link->type && link->type->name ? text(link->type->name) : Qnil);
    rb_hash_aset(entry, symbol("address"), address_value(link->type));
    rb_hash_aset(entry, symbol("converter"), link->converter ? Qtrue : Qfalse);
    rb_ary_push(casts, entry);
  }
  return casts;
}

VALUE describe_type(const type_record* type) {
  VALUE entry = rb_hash_new();
  const class_binding* binding = binding_of(type);
  rb_hash_aset(entry, symbol("name"), type->name ? text(type->name) : Qnil);
  rb_hash_aset(entry, symbol("readable_name"), type->readable_name ? text(type->readable_name) : Qnil);
  rb_hash_aset(entry, symbol("address"), address_value(type));
  // A type without a binding gets nil here and false for the three flags below; this key tells it
  // from a bound type whose flags are all unset.
  rb_hash_aset(entry, symbol("binding"), binding ? address_value(binding) : Qnil);
  // A VALUE that is not a Class is left out: handing it to Ruby could expose an internal object.
  rb_hash_aset(entry, symbol("class"), binding && is_class_value(binding->ruby_class) ? binding->ruby_class : Qnil);
  rb_hash_aset(entry, symbol("mark"), binding && binding->mark ? Qtrue : Qfalse);
  rb_hash_aset(entry, symbol("destroy"), binding && binding->destroy ? Qtrue : Qfalse);
  rb_hash_aset(entry, symbol("track_objects"), binding && binding->track_objects ? Qtrue : Qfalse);
  rb_hash_aset(entry, symbol("casts"), describe_casts(type));
  return entry;
}

VALUE describe_module(const module_record* module) {
  VALUE types = rb_ary_new();
  // A null table gives no types, and null slots are skipped, so the types Array can be shorter
  // than the size reported below: size 3 with one null slot lists two types.
  for (std::size_t i = 0; module->types && i < module->size; ++i) {
    if (module->types[i]) rb_ary_push(types, describe_type(module->types[i]));
  }
  VALUE entry = rb_hash_new();
  rb_hash_aset(entry, symbol("address"), address_value(module));
  rb_hash_aset(entry, symbol("size"), SIZET2NUM(module->size));
  rb_hash_aset(entry, symbol("types"), types);
  return entry;
}

void cat_type_line(VALUE out, const type_record* type) {
  const class_binding* binding = binding_of(type);
  cat_format(out, "  %s \"%s\" record 0x%lx", shown(type->name), shown(type->readable_name), address_bits(type));
  if (binding == nullptr) {
    rb_str_cat_cstr(out, ", no class\n");
  } else {
    rb_str_cat_cstr(out, ", class ");
    if (is_class_value(binding->ruby_class)) {
      cat_inspect(out, binding->ruby_class);
    } else {
      cat_non_class(out, binding->ruby_class, true);
      rb_str_cat_cstr(out, " (not a Class)");
    }
    cat_format(out, ", mark %s, destroy %s, %s\n", binding->mark ? "set" : "none", binding->destroy ? "set" : "none",
               binding->track_objects ? "tracked" : "not tracked");
  }
  VALUE seen = rb_hash_new();
  long count = 0;
  for (const cast_link* link = type->casts; link && count < link_limit; link = link->next, ++count) {
    if (RTEST(rb_hash_lookup(seen, address_value(link)))) break;
    rb_hash_aset(seen, address_value(link), Qtrue);
    cat_format(out, "    accepts %s (0x%lx)%s\n", link->type ? shown(link->type->name) : "(no type)",
               address_bits(link->type), link->converter ? " through a converter" : "");
  }
}

// The libvelquin.so the loader mapped into this process (from ldconfig's folders, LD_LIBRARY_PATH or a
// RUNPATH), so a report says which velquin answers; a stand-in built into the extension maps none.
void cat_velquin_line(VALUE out) {
  const char* found = nullptr;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        const char* slash = std::strrchr(info->dlpi_name, '/');
        if (std::strncmp(slash ? slash + 1 : info->dlpi_name, "libvelquin.so", 13) != 0) return 0;
        *static_cast<const char**>(data) = info->dlpi_name;
        return 1;
      },
      &found);
  if (found)
    cat_format(out, "velquin: %s\n", found);
  else
    rb_str_cat_cstr(out, "velquin: no libvelquin.so loaded (a stand-in built into the extension)\n");
}

}  // namespace

// VelquinWrpRing.modules: every module of the ring, anchor's first, as Hashes; [] without a ring.
VALUE ring_modules_method(VALUE) {
  anchor_view anchor = anchor_head(rb_ary_new());
  // Must come before the null test on head, or an anchor with a problem could pass for a missing
  // ring and return [].
  if (!NIL_P(anchor.problem)) rb_exc_raise(rb_exc_new_str(rb_eTypeError, problem_sentence(anchor.problem)));
  VALUE result = rb_ary_new();
  if (anchor.head == nullptr) return result;
  // Problems met on the walk go into a scratch Array and are dropped; check is what reports them.
  VALUE modules = ring_modules(anchor.head, rb_ary_new());
  for (long m = 0; m < RARRAY_LEN(modules); ++m) rb_ary_push(result, describe_module(module_at(modules, m)));
  return result;
}

// VelquinWrpRing.check: the broken invariants found, as sentences; [] when all is well.
VALUE ring_check_method(VALUE) { return problem_sentences(problems_found()); }

// VelquinWrpRing.report: the ring and the problems as text.
VALUE ring_report_method(VALUE) {
  VALUE problems = problem_sentences(problems_found());
  anchor_view anchor = anchor_head(rb_ary_new());
  VALUE out = text("");
  if (anchor.head == nullptr && NIL_P(anchor.problem)) {
    cat_bytes(out, no_ring_text());
  } else if (anchor.head) {
    VALUE modules = ring_modules(anchor.head, rb_ary_new());
    long count = RARRAY_LEN(modules);
    cat_format(out, "runtime ring in %s: %ld module%s\n", contract::anchor_global, count, count == 1 ? "" : "s");
    for (long m = 0; m < count; ++m) {
      const module_record* module = module_at(modules, m);
      cat_format(out, "module 0x%lx, %lu type%s%s\n", address_bits(module), static_cast<unsigned long>(module->size),
                 module->size == 1 ? "" : "s", m == 0 ? " (published the anchor)" : "");
      for (std::size_t i = 0; module->types && i < module->size; ++i) {
        if (module->types[i]) cat_type_line(out, module->types[i]);
      }
    }
    cat_velquin_line(out);
    VALUE hash = trackings_hash(Qnil);
    if (!NIL_P(hash))
      cat_format(out, "tracking: %ld entries in %s's %s\n", static_cast<long>(RHASH_SIZE(hash)),
                 contract::runtime_module, contract::trackings_ivar);
    if (RARRAY_LEN(problems) == 0) rb_str_cat_cstr(out, "problems: none");
  }
  if (RARRAY_LEN(problems) > 0) {
    if (anchor.head == nullptr && RSTRING_LEN(out) > 0) rb_str_cat_cstr(out, "\n");
    cat_format(out, "problems: %ld", RARRAY_LEN(problems));
    for (long i = 0; i < RARRAY_LEN(problems); ++i) {
      rb_str_cat_cstr(out, "\n  - ");
      VALUE problem = rb_ary_entry(problems, i);
      rb_str_cat(out, RSTRING_PTR(problem), RSTRING_LEN(problem));
    }
  }
  return out;
}

}  // namespace ring_inspector
