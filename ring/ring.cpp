// VelquinWrpRing: a read-only inspector of the ring of type tables that modules of the runtime publish.
//
// It only reads the records (their layouts come from runtime/type_registry.h) and never joins the ring,
// defines SWIG or writes anything. Only Ruby objects are allocated while walking, so an exception raised
// by the interpreter (out of memory, say) unwinds no C++ state.
#include <cstdint>
#include <cstring>

#include "runtime/ring_walk.h"
#include "runtime/type_registry.h"

namespace {

const char anchor_class_name[] = "swig_runtime_data";
const char no_ring_text[] = "no runtime ring is published in $swig_runtime_data_type_pointer4";
// defined? answers without the "not initialized" warning of a plain read, and leaves $VERBOSE alone.
const char anchor_read_code[] =
    "defined?($swig_runtime_data_type_pointer4) ? $swig_runtime_data_type_pointer4 : nil";

// Walks stop here: a broken record must not keep the inspector in a loop.
const long module_limit = ring_module_limit;  // the bound the runtime walks with at load
const long link_limit = 10000;

VALUE address_value(const void* p) { return ULL2NUM(reinterpret_cast<uintptr_t>(p)); }
unsigned long address_bits(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }
const char* shown(const char* name) { return name ? name : "(null)"; }

VALUE text(const char* chars) { return rb_utf8_str_new_cstr(chars); }

// Appends a value's inspection as bytes, so no encoding mismatch can raise.
void cat_inspect(VALUE out, VALUE value) {
  VALUE inspected = rb_inspect(value);
  rb_str_cat(out, RSTRING_PTR(inspected), RSTRING_LEN(inspected));
  RB_GC_GUARD(inspected);
}

// The published head module, or null. A foreign anchor value is reported in *problem (else Qnil).
module_record* anchor_head(VALUE* problem) {
  *problem = Qnil;
  VALUE value = rb_eval_string(anchor_read_code);
  if (NIL_P(value)) return nullptr;
  // Only an untyped data object of the runtime's class holds a module record.
  if (RB_SPECIAL_CONST_P(value) || RB_BUILTIN_TYPE(value) != T_DATA || RTYPEDDATA_P(value) ||
      std::strcmp(rb_obj_classname(value), anchor_class_name) != 0) {
    *problem = text("$swig_runtime_data_type_pointer4 holds ");
    cat_inspect(*problem, value);
    rb_str_cat_cstr(*problem, ", not a swig_runtime_data object");
    return nullptr;
  }
  module_record* head = static_cast<module_record*>(DATA_PTR(value));
  if (head == nullptr) *problem = text("$swig_runtime_data_type_pointer4 holds no module record");
  return head;
}

// The modules of the ring from head, as addresses in an Array; broken links are added to problems.
VALUE ring_modules(module_record* head, VALUE problems) {
  VALUE modules = rb_ary_new();
  VALUE seen = rb_hash_new();
  module_record* module = head;
  for (long count = 0;; ++count) {
    if (count == module_limit) {
      rb_ary_push(problems, rb_sprintf("the ring does not close within %ld modules", module_limit));
      break;
    }
    rb_ary_push(modules, address_value(module));
    rb_hash_aset(seen, address_value(module), Qtrue);
    module_record* next = module->next;
    if (next == head) break;
    if (next == nullptr) {
      rb_ary_push(problems, rb_sprintf("module 0x%lx: next is null, the ring is not closed", address_bits(module)));
      break;
    }
    if (RTEST(rb_hash_lookup(seen, address_value(next)))) {
      rb_ary_push(problems, rb_sprintf("module 0x%lx: next is module 0x%lx again, the ring never returns to 0x%lx",
                                       address_bits(module), address_bits(next), address_bits(head)));
      break;
    }
    module = next;
  }
  return modules;
}

module_record* module_at(VALUE modules, long i) {
  return reinterpret_cast<module_record*>(static_cast<uintptr_t>(NUM2ULL(rb_ary_entry(modules, i))));
}

// Whether a heap word may be asked for its class: an aligned slot of an ordinary, visible type.
// Bindings are assumed to hold live objects (each module keeps its class as a GC root), so the slot is
// trusted to be readable; immediates and misaligned words are rejected before it is read at all.
bool is_ordinary_object(VALUE v) {
  if (RB_SPECIAL_CONST_P(v) || v % sizeof(VALUE) != 0) return false;
  switch (RB_BUILTIN_TYPE(v)) {
    case T_NONE: case T_ZOMBIE: case T_MOVED: case T_IMEMO: case T_NODE: case T_ICLASS:
      return false;
    default:
      return RBASIC_CLASS(v) != 0;  // hidden internal objects have no class
  }
}

bool is_class_value(VALUE v) { return is_ordinary_object(v) && RTEST(rb_obj_is_kind_of(v, rb_cClass)); }

// What a non-class binding VALUE is, without calling into an object that may be internal.
void cat_non_class(VALUE out, VALUE v) {
  if (RB_SPECIAL_CONST_P(v)) {
    cat_inspect(out, v);
  } else if (v % sizeof(VALUE) != 0) {
    rb_str_catf(out, "the misaligned word 0x%lx", static_cast<unsigned long>(v));
  } else if (!is_ordinary_object(v)) {
    rb_str_catf(out, "an internal object of type 0x%x at 0x%lx", static_cast<unsigned>(RB_BUILTIN_TYPE(v)),
                static_cast<unsigned long>(v));
  } else {
    rb_str_catf(out, "a %s at 0x%lx", rb_obj_classname(v), static_cast<unsigned long>(v));
  }
}

void check_casts(const type_record* type, VALUE problems) {
  const char* name = shown(type->name);
  const cast_link* head = type->casts;
  if (head && head->prev) {
    rb_ary_push(problems, rb_sprintf("type %s (0x%lx): first cast link 0x%lx has prev 0x%lx, expected null", name,
                                     address_bits(type), address_bits(head), address_bits(head->prev)));
  }
  VALUE seen = rb_hash_new();
  long count = 0;
  for (const cast_link* link = head; link; link = link->next, ++count) {
    if (count == link_limit) {
      rb_ary_push(problems, rb_sprintf("type %s (0x%lx): cast list longer than %ld links", name, address_bits(type),
                                       link_limit));
      break;
    }
    rb_hash_aset(seen, address_value(link), Qtrue);
    if (link->type == nullptr) {
      rb_ary_push(problems, rb_sprintf("type %s (0x%lx): cast link 0x%lx has no source type", name,
                                       address_bits(type), address_bits(link)));
    } else {
      // Earlier links of the list with the same source name: one is enough for a type.
      for (const cast_link* earlier = head; earlier != link; earlier = earlier->next) {
        if (earlier->type && std::strcmp(shown(earlier->type->name), shown(link->type->name)) == 0) {
          rb_ary_push(problems, rb_sprintf("type %s (0x%lx): two cast links for source type %s (0x%lx and 0x%lx)",
                                           name, address_bits(type), shown(link->type->name), address_bits(earlier),
                                           address_bits(link)));
          break;
        }
      }
    }
    const cast_link* next = link->next;
    if (next == nullptr) break;
    if (next->prev != link) {
      rb_ary_push(problems, rb_sprintf("type %s (0x%lx): cast link 0x%lx is followed by 0x%lx whose prev is 0x%lx",
                                       name, address_bits(type), address_bits(link), address_bits(next),
                                       address_bits(next->prev)));
    }
    if (RTEST(rb_hash_lookup(seen, address_value(next)))) {
      rb_ary_push(problems, rb_sprintf("type %s (0x%lx): cast list loops back to link 0x%lx", name,
                                       address_bits(type), address_bits(next)));
      break;
    }
  }
}

void check_binding(const type_record* type, VALUE problems) {
  const class_binding* binding = static_cast<const class_binding*>(type->binding);
  if (binding == nullptr || is_class_value(binding->ruby_class)) return;
  VALUE problem = rb_sprintf("type %s (0x%lx): binding 0x%lx holds ", shown(type->name), address_bits(type),
                             address_bits(binding));
  cat_non_class(problem, binding->ruby_class);
  rb_str_cat_cstr(problem, " as its class, not a Class");
  rb_ary_push(problems, problem);
}

// One module's table: entries present, strictly ordered by strcmp, then a null end.
void check_table(const module_record* module, VALUE problems) {
  unsigned long at = address_bits(module);
  if (module->types == nullptr) {
    rb_ary_push(problems, rb_sprintf("module 0x%lx: type table is null", at));
    return;
  }
  const type_record* previous = nullptr;
  for (std::size_t i = 0; i < module->size; ++i) {
    const type_record* type = module->types[i];
    if (type == nullptr) {
      rb_ary_push(problems, rb_sprintf("module 0x%lx: entry %lu of %lu is null", at, static_cast<unsigned long>(i),
                                       static_cast<unsigned long>(module->size)));
      continue;
    }
    if (type->name == nullptr) {
      rb_ary_push(problems, rb_sprintf("module 0x%lx: type record 0x%lx has no name", at, address_bits(type)));
      continue;
    }
    if (previous) {
      int order = std::strcmp(previous->name, type->name);
      if (order > 0) {
        rb_ary_push(problems, rb_sprintf("module 0x%lx: type table not sorted by strcmp: %s before %s", at,
                                         previous->name, type->name));
      } else if (order == 0) {
        rb_ary_push(problems, rb_sprintf("module 0x%lx: type table lists %s twice", at, type->name));
      }
    }
    previous = type;
  }
  if (module->types[module->size] != nullptr) {
    rb_ary_push(problems, rb_sprintf("module 0x%lx: type table of %lu entr%s not ended by null (found 0x%lx)", at,
                                     static_cast<unsigned long>(module->size), module->size == 1 ? "y" : "ies",
                                     address_bits(module->types[module->size])));
  }
}

// Each record once, though several modules' tables point at the records they share.
void check_types(VALUE modules, VALUE problems) {
  VALUE seen = rb_hash_new();
  for (long m = 0; m < RARRAY_LEN(modules); ++m) {
    const module_record* module = module_at(modules, m);
    if (module->types == nullptr) continue;
    for (std::size_t i = 0; i < module->size; ++i) {
      const type_record* type = module->types[i];
      if (type == nullptr || RTEST(rb_hash_lookup(seen, address_value(type)))) continue;
      rb_hash_aset(seen, address_value(type), Qtrue);
      check_casts(type, problems);
      check_binding(type, problems);
    }
  }
}

// SWIG's @__trackings__, when some module made it: a Hash of Integer keys to Integer values.
VALUE trackings_hash(VALUE problems) {
  ID swig = rb_intern("SWIG");
  if (!rb_const_defined_at(rb_cObject, swig)) return Qnil;
  VALUE module = rb_const_get_at(rb_cObject, swig);
  ID ivar = rb_intern("@__trackings__");
  if (RB_SPECIAL_CONST_P(module) || !RTEST(rb_ivar_defined(module, ivar))) return Qnil;
  VALUE hash = rb_ivar_get(module, ivar);
  if (!RB_TYPE_P(hash, T_HASH)) {
    if (!NIL_P(problems)) {
      VALUE problem = text("SWIG's @__trackings__ is ");
      cat_inspect(problem, hash);
      rb_str_cat_cstr(problem, ", not a Hash");
      rb_ary_push(problems, problem);
    }
    return Qnil;
  }
  return hash;
}

int collect_pair(VALUE key, VALUE value, VALUE pairs) {
  rb_ary_push(pairs, rb_assoc_new(key, value));
  return ST_CONTINUE;
}

void check_trackings(VALUE problems) {
  VALUE hash = trackings_hash(problems);
  if (NIL_P(hash)) return;
  // Copied first: inspecting an entry runs Ruby code, which must not see a hash under iteration.
  VALUE pairs = rb_ary_new();
  rb_hash_foreach(hash, collect_pair, pairs);
  for (long i = 0; i < RARRAY_LEN(pairs); ++i) {
    VALUE pair = rb_ary_entry(pairs, i);
    VALUE key = rb_ary_entry(pair, 0);
    VALUE value = rb_ary_entry(pair, 1);
    bool key_ok = RB_INTEGER_TYPE_P(key);
    bool value_ok = RB_INTEGER_TYPE_P(value);
    if (key_ok && value_ok) continue;
    VALUE problem = text("tracking entry ");
    cat_inspect(problem, key);
    rb_str_cat_cstr(problem, " => ");
    cat_inspect(problem, value);
    rb_str_cat_cstr(problem, " in SWIG's @__trackings__: ");
    if (!key_ok && !value_ok) {
      rb_str_cat_cstr(problem, "key and value are not Integers");
    } else {
      rb_str_cat_cstr(problem, key_ok ? "value is not an Integer" : "key is not an Integer");
    }
    rb_ary_push(problems, problem);
  }
}

VALUE problems_found() {
  VALUE problems = rb_ary_new();
  VALUE anchor_problem;
  module_record* head = anchor_head(&anchor_problem);
  if (!NIL_P(anchor_problem)) rb_ary_push(problems, anchor_problem);
  if (head) {
    VALUE modules = ring_modules(head, problems);
    for (long m = 0; m < RARRAY_LEN(modules); ++m) check_table(module_at(modules, m), problems);
    check_types(modules, problems);
  }
  check_trackings(problems);
  return problems;
}

VALUE symbol(const char* name) { return ID2SYM(rb_intern(name)); }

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
  const class_binding* binding = static_cast<const class_binding*>(type->binding);
  rb_hash_aset(entry, symbol("name"), type->name ? text(type->name) : Qnil);
  rb_hash_aset(entry, symbol("readable_name"), type->readable_name ? text(type->readable_name) : Qnil);
  rb_hash_aset(entry, symbol("address"), address_value(type));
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
  for (std::size_t i = 0; module->types && i < module->size; ++i) {
    if (module->types[i]) rb_ary_push(types, describe_type(module->types[i]));
  }
  VALUE entry = rb_hash_new();
  rb_hash_aset(entry, symbol("address"), address_value(module));
  rb_hash_aset(entry, symbol("size"), SIZET2NUM(module->size));
  rb_hash_aset(entry, symbol("types"), types);
  return entry;
}

// VelquinWrpRing.modules: every module of the ring, anchor's first, as Hashes; [] without a ring.
VALUE ring_modules_method(VALUE) {
  VALUE anchor_problem;
  module_record* head = anchor_head(&anchor_problem);
  if (!NIL_P(anchor_problem)) rb_exc_raise(rb_exc_new_str(rb_eTypeError, anchor_problem));
  VALUE result = rb_ary_new();
  if (head == nullptr) return result;
  VALUE modules = ring_modules(head, rb_ary_new());
  for (long m = 0; m < RARRAY_LEN(modules); ++m) rb_ary_push(result, describe_module(module_at(modules, m)));
  return result;
}

// VelquinWrpRing.check: the broken invariants found, as sentences; [] when all is well.
VALUE ring_check_method(VALUE) { return problems_found(); }

void cat_type_line(VALUE out, const type_record* type) {
  const class_binding* binding = static_cast<const class_binding*>(type->binding);
  rb_str_catf(out, "  %s \"%s\" record 0x%lx", shown(type->name), shown(type->readable_name), address_bits(type));
  if (binding == nullptr) {
    rb_str_cat_cstr(out, ", no class\n");
  } else {
    rb_str_cat_cstr(out, ", class ");
    if (is_class_value(binding->ruby_class)) {
      cat_inspect(out, binding->ruby_class);
    } else {
      cat_non_class(out, binding->ruby_class);
      rb_str_cat_cstr(out, " (not a Class)");
    }
    rb_str_catf(out, ", mark %s, destroy %s, %s\n", binding->mark ? "set" : "none", binding->destroy ? "set" : "none",
                binding->track_objects ? "tracked" : "not tracked");
  }
  VALUE seen = rb_hash_new();
  long count = 0;
  for (const cast_link* link = type->casts; link && count < link_limit; link = link->next, ++count) {
    if (RTEST(rb_hash_lookup(seen, address_value(link)))) break;
    rb_hash_aset(seen, address_value(link), Qtrue);
    rb_str_catf(out, "    accepts %s (0x%lx)%s\n", link->type ? shown(link->type->name) : "(no type)",
                address_bits(link->type), link->converter ? " through a converter" : "");
  }
}

// VelquinWrpRing.report: the ring and the problems as text.
VALUE ring_report_method(VALUE) {
  VALUE problems = problems_found();
  VALUE anchor_problem;
  module_record* head = anchor_head(&anchor_problem);
  VALUE out = text("");
  if (head == nullptr && NIL_P(anchor_problem)) {
    rb_str_cat_cstr(out, no_ring_text);
  } else if (head) {
    VALUE modules = ring_modules(head, rb_ary_new());
    long count = RARRAY_LEN(modules);
    rb_str_catf(out, "runtime ring in $swig_runtime_data_type_pointer4: %ld module%s\n", count, count == 1 ? "" : "s");
    for (long m = 0; m < count; ++m) {
      const module_record* module = module_at(modules, m);
      rb_str_catf(out, "module 0x%lx, %lu type%s%s\n", address_bits(module), static_cast<unsigned long>(module->size),
                  module->size == 1 ? "" : "s", m == 0 ? " (published the anchor)" : "");
      for (std::size_t i = 0; module->types && i < module->size; ++i) {
        if (module->types[i]) cat_type_line(out, module->types[i]);
      }
    }
    VALUE hash = trackings_hash(Qnil);
    if (!NIL_P(hash)) rb_str_catf(out, "tracking: %ld entries in SWIG's @__trackings__\n", static_cast<long>(RHASH_SIZE(hash)));
    if (RARRAY_LEN(problems) == 0) rb_str_cat_cstr(out, "problems: none");
  }
  if (RARRAY_LEN(problems) > 0) {
    if (head == nullptr && RSTRING_LEN(out) > 0) rb_str_cat_cstr(out, "\n");
    rb_str_catf(out, "problems: %ld", RARRAY_LEN(problems));
    for (long i = 0; i < RARRAY_LEN(problems); ++i) {
      rb_str_cat_cstr(out, "\n  - ");
      VALUE problem = rb_ary_entry(problems, i);
      rb_str_cat(out, RSTRING_PTR(problem), RSTRING_LEN(problem));
    }
  }
  return out;
}

}  // namespace

extern "C" {
RUBY_FUNC_EXPORTED void Init_ring(void);
}

void Init_ring(void) {
  VALUE module = rb_define_module("VelquinWrpRing");
  rb_define_module_function(module, "modules", ring_modules_method, 0);
  rb_define_module_function(module, "check", ring_check_method, 0);
  rb_define_module_function(module, "report", ring_report_method, 0);
}
