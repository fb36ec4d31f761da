// VelquinWrpRing: a read-only inspector of the ring of type tables that modules of the runtime publish.
//
// It only reads the records (their layouts come from runtime/type_registry.h) and never joins the ring,
// defines SWIG or writes anything. Only Ruby objects are allocated while walking, so an exception raised
// by the interpreter (out of memory, say) unwinds no C++ state.
#include <cstdint>
#include <cstring>

#include "runtime/anchor.h"
#include "runtime/ring_walk.h"
#include "runtime/type_registry.h"

namespace {

const char no_ring_text[] = "no runtime ring is published in $swig_runtime_data_type_pointer4";
// defined? answers without the "not initialized" warning of a plain read, and leaves $VERBOSE alone.
const char anchor_read_code[] = "defined?($swig_runtime_data_type_pointer4) ? $swig_runtime_data_type_pointer4 : nil";

// Walks stop here: a broken record must not keep the inspector in a loop.
const long module_limit = ring_module_limit;  // the bound the runtime walks with at load
const long link_limit = 10000;
// The graph draws this many modules of a longer ring; beyond that a picture shows nothing more.
const long drawn_module_limit = 50;
// Bytes of a String's inspection that the graph shows.
const long graph_text_limit = 40;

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

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Appends chars with every "0x" and its hex digits shown as "0x...": texts of the graph carry no address.
void cat_without_addresses(VALUE out, const char* chars, long length) {
  long start = 0;
  long i = 0;
  while (i + 1 < length) {
    if (chars[i] == '0' && (chars[i + 1] == 'x' || chars[i + 1] == 'X')) {
      long end = i + 2;
      while (end < length && is_hex_digit(chars[end])) ++end;
      if (end > i + 2) {
        rb_str_cat(out, chars + start, i - start);
        rb_str_cat_cstr(out, "0x...");
        start = i = end;
        continue;
      }
    }
    ++i;
  }
  rb_str_cat(out, chars + start, length - start);
}

void cat_value_without_addresses(VALUE out, VALUE str) {
  cat_without_addresses(out, RSTRING_PTR(str), RSTRING_LEN(str));
  RB_GC_GUARD(str);
}

const char* article(const char* word) { return word[0] && std::strchr("AEIOUaeiou", word[0]) ? "an" : "a"; }

// A value as the graph names it: immediates and Strings by their inspection, other objects by class, since
// an object's inspection may hold its address.
void cat_value_for_graph(VALUE out, VALUE value) {
  if (RB_SPECIAL_CONST_P(value) || RB_FLOAT_TYPE_P(value) || RB_TYPE_P(value, T_BIGNUM) || RB_SYMBOL_P(value)) {
    VALUE inspected = rb_inspect(value);
    cat_value_without_addresses(out, inspected);
  } else if (RB_TYPE_P(value, T_STRING) && RBASIC_CLASS(value) == rb_cString) {
    VALUE inspected = rb_str_inspect(value);
    // A label stays a label: long texts are cut (a split character is scrubbed when the graph is written).
    if (RSTRING_LEN(inspected) > graph_text_limit) {
      inspected = rb_str_subseq(inspected, 0, graph_text_limit);
      rb_str_cat_cstr(inspected, "...");
    }
    cat_value_without_addresses(out, inspected);
  } else {
    const char* name = rb_obj_classname(value);
    rb_str_catf(out, "%s ", article(name));
    cat_without_addresses(out, name, static_cast<long>(std::strlen(name)));
  }
}

// What a problem concerns, so the graph can draw it at that element.
enum subject { on_anchor, on_ring, on_module, on_type, on_binding, on_trackings };

// A problem found, as [sentence of check, address-free text of the graph, subject, key, link]: key is the
// module's position in the ring or the record's address, link the address of the cast link at fault.
VALUE add_problem(VALUE problems, VALUE sentence, VALUE graph_text, subject on, VALUE key = Qnil, VALUE link = Qnil) {
  VALUE problem = rb_ary_new_from_args(5, sentence, graph_text, INT2FIX(on), key, link);
  rb_ary_push(problems, problem);
  return problem;
}

// A problem about a value: the sentence shows its inspection, the graph's text the same without addresses.
VALUE add_value_problem(VALUE problems, const char* head, VALUE value, const char* tail, subject on) {
  VALUE sentence = text(head);
  cat_inspect(sentence, value);
  rb_str_cat_cstr(sentence, tail);
  VALUE graph_text = text(head);
  cat_value_for_graph(graph_text, value);
  rb_str_cat_cstr(graph_text, tail);
  return add_problem(problems, sentence, graph_text, on);
}

VALUE problem_sentence(VALUE problem) { return rb_ary_entry(problem, 0); }
VALUE problem_graph_text(VALUE problem) { return rb_ary_entry(problem, 1); }
subject problem_subject(VALUE problem) { return static_cast<subject>(FIX2INT(rb_ary_entry(problem, 2))); }
VALUE problem_key(VALUE problem) { return rb_ary_entry(problem, 3); }
VALUE problem_link(VALUE problem) { return rb_ary_entry(problem, 4); }

VALUE problem_sentences(VALUE problems) {
  VALUE sentences = rb_ary_new_capa(RARRAY_LEN(problems));
  for (long i = 0; i < RARRAY_LEN(problems); ++i) rb_ary_push(sentences, problem_sentence(rb_ary_entry(problems, i)));
  return sentences;
}

// How the anchor was found: its module, whether it is typed data, and the problem with it (else Qnil).
struct anchor_view {
  module_record* head;
  bool typed;
  VALUE problem;
};

// The published head module, or null. A foreign anchor value is a problem of its own.
anchor_view anchor_head(VALUE problems) {
  anchor_view view = {nullptr, false, Qnil};
  VALUE value = rb_eval_string(anchor_read_code);
  if (NIL_P(value)) return view;
  // Only the runtime's anchor holds a module record, typed or untyped data; nothing else is read.
  anchor_reading reading = read_anchor(value);
  if (reading.fault == ANCHOR_NOT_DATA || reading.fault == ANCHOR_FOREIGN) {
    view.problem = add_value_problem(problems, "$swig_runtime_data_type_pointer4 holds ", value,
                                     ", not a swig_runtime_data object", on_anchor);
    return view;
  }
  view.typed = reading.typed;
  if (reading.fault == ANCHOR_TYPE_NAME) {
    const char* sentence =
        "$swig_runtime_data_type_pointer4 holds a typed data object whose type is not swig_runtime_data";
    view.problem = add_problem(problems, text(sentence), text(sentence), on_anchor);
    return view;
  }
  if (reading.fault == ANCHOR_EMBEDDED) {
    // An embedded object's data is the object's own slot, never a module record of the conventions.
    const char* sentence = "$swig_runtime_data_type_pointer4 holds an embedded typed data object, not a module record";
    view.problem = add_problem(problems, text(sentence), text(sentence), on_anchor);
    return view;
  }
  view.head = reading.head;
  if (view.head == nullptr) {
    const char* sentence = "$swig_runtime_data_type_pointer4 holds no module record";
    view.problem = add_problem(problems, text(sentence), text(sentence), on_anchor);
  }
  return view;
}

// The modules of the ring from head, as addresses in an Array; broken links are added to problems.
VALUE ring_modules(module_record* head, VALUE problems) {
  VALUE modules = rb_ary_new();
  VALUE seen = rb_hash_new();  // address => position
  module_record* module = head;
  for (long count = 0;; ++count) {
    if (count == module_limit) {
      VALUE sentence = rb_sprintf("the ring does not close within %ld modules", module_limit);
      add_problem(problems, sentence, sentence, on_ring);
      break;
    }
    rb_hash_aset(seen, address_value(module), LONG2FIX(count));
    rb_ary_push(modules, address_value(module));
    module_record* next = module->next;
    if (next == head) break;
    if (next == nullptr) {
      add_problem(problems, rb_sprintf("module 0x%lx: next is null, the ring is not closed", address_bits(module)),
                  text("next is null, the ring is not closed"), on_module, LONG2FIX(count));
      break;
    }
    VALUE again = rb_hash_lookup(seen, address_value(next));
    if (!NIL_P(again)) {
      add_problem(problems,
                  rb_sprintf("module 0x%lx: next is module 0x%lx again, the ring never returns to 0x%lx",
                             address_bits(module), address_bits(next), address_bits(head)),
                  rb_sprintf("next is module %ld again, the ring never returns to module 0", FIX2LONG(again)),
                  on_module, LONG2FIX(count));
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
    case T_NONE:
    case T_ZOMBIE:
    case T_MOVED:
    case T_IMEMO:
    case T_NODE:
    case T_ICLASS: return false;
    default: return RBASIC_CLASS(v) != 0;  // hidden internal objects have no class
  }
}

bool is_class_value(VALUE v) { return is_ordinary_object(v) && RTEST(rb_obj_is_kind_of(v, rb_cClass)); }

// What a non-class binding VALUE is, without calling into an object that may be internal. The graph's
// version leaves the addresses out.
void cat_non_class(VALUE out, VALUE v, bool with_addresses) {
  if (RB_SPECIAL_CONST_P(v)) {
    if (with_addresses) {
      cat_inspect(out, v);
    } else {
      cat_value_for_graph(out, v);
    }
  } else if (v % sizeof(VALUE) != 0) {
    if (with_addresses) {
      rb_str_catf(out, "the misaligned word 0x%lx", static_cast<unsigned long>(v));
    } else {
      rb_str_cat_cstr(out, "a misaligned word");
    }
  } else if (!is_ordinary_object(v)) {
    unsigned type = static_cast<unsigned>(RB_BUILTIN_TYPE(v));
    if (with_addresses) {
      rb_str_catf(out, "an internal object of type 0x%x at 0x%lx", type, static_cast<unsigned long>(v));
    } else {
      rb_str_catf(out, "an internal object of type %u", type);
    }
  } else {
    const char* name = rb_obj_classname(v);
    if (with_addresses) {
      rb_str_catf(out, "a %s at 0x%lx", name, static_cast<unsigned long>(v));
    } else {
      rb_str_catf(out, "%s ", article(name));
      cat_without_addresses(out, name, static_cast<long>(std::strlen(name)));
    }
  }
}

void check_casts(const type_record* type, VALUE problems) {
  const char* name = shown(type->name);
  VALUE key = address_value(type);
  const cast_link* head = type->casts;
  if (head && head->prev) {
    add_problem(problems,
                rb_sprintf("type %s (0x%lx): first cast link 0x%lx has prev 0x%lx, expected null", name,
                           address_bits(type), address_bits(head), address_bits(head->prev)),
                text("first cast link has a prev, expected null"), on_type, key, address_value(head));
  }
  VALUE seen = rb_hash_new();  // link address => position
  long count = 0;
  for (const cast_link* link = head; link; link = link->next, ++count) {
    if (count == link_limit) {
      add_problem(problems,
                  rb_sprintf("type %s (0x%lx): cast list longer than %ld links", name, address_bits(type), link_limit),
                  rb_sprintf("cast list longer than %ld links", link_limit), on_type, key);
      break;
    }
    rb_hash_aset(seen, address_value(link), LONG2FIX(count));
    if (link->type == nullptr) {
      add_problem(problems,
                  rb_sprintf("type %s (0x%lx): cast link 0x%lx has no source type", name, address_bits(type),
                             address_bits(link)),
                  rb_sprintf("cast link %ld has no source type", count), on_type, key, address_value(link));
    } else {
      // Earlier links of the list with the same source name: one is enough for a type.
      long position = 0;
      for (const cast_link* earlier = head; earlier != link; earlier = earlier->next, ++position) {
        if (earlier->type && std::strcmp(shown(earlier->type->name), shown(link->type->name)) == 0) {
          add_problem(
              problems,
              rb_sprintf("type %s (0x%lx): two cast links for source type %s (0x%lx and 0x%lx)", name,
                         address_bits(type), shown(link->type->name), address_bits(earlier), address_bits(link)),
              rb_sprintf("two cast links for source type %s (links %ld and %ld)", shown(link->type->name), position,
                         count),
              on_type, key, address_value(link));
          break;
        }
      }
    }
    const cast_link* next = link->next;
    if (next == nullptr) break;
    if (next->prev != link) {
      add_problem(problems,
                  rb_sprintf("type %s (0x%lx): cast link 0x%lx is followed by 0x%lx whose prev is 0x%lx", name,
                             address_bits(type), address_bits(link), address_bits(next), address_bits(next->prev)),
                  rb_sprintf("cast link %ld is followed by link %ld, whose prev is %s", count, count + 1,
                             next->prev ? "another link" : "null"),
                  on_type, key, address_value(next));
    }
    VALUE again = rb_hash_lookup(seen, address_value(next));
    if (!NIL_P(again)) {
      add_problem(problems,
                  rb_sprintf("type %s (0x%lx): cast list loops back to link 0x%lx", name, address_bits(type),
                             address_bits(next)),
                  rb_sprintf("cast list loops back to link %ld", FIX2LONG(again)), on_type, key, address_value(link));
      break;
    }
  }
}

void check_binding(const type_record* type, VALUE problems) {
  const class_binding* binding = binding_of(type);
  if (binding == nullptr || is_class_value(binding->ruby_class)) return;
  VALUE sentence =
      rb_sprintf("type %s (0x%lx): binding 0x%lx holds ", shown(type->name), address_bits(type), address_bits(binding));
  cat_non_class(sentence, binding->ruby_class, true);
  rb_str_cat_cstr(sentence, " as its class, not a Class");
  VALUE graph_text = text("binding holds ");
  cat_non_class(graph_text, binding->ruby_class, false);
  rb_str_cat_cstr(graph_text, " as its class, not a Class");
  add_problem(problems, sentence, graph_text, on_binding, address_value(type));
}

// One module's table: entries present, strictly ordered by strcmp, then a null end.
void check_table(const module_record* module, long position, VALUE problems) {
  unsigned long at = address_bits(module);
  VALUE key = LONG2FIX(position);
  if (module->types == nullptr) {
    add_problem(problems, rb_sprintf("module 0x%lx: type table is null", at), text("type table is null"), on_module,
                key);
    return;
  }
  const type_record* previous = nullptr;
  for (std::size_t i = 0; i < module->size; ++i) {
    const type_record* type = module->types[i];
    unsigned long index = static_cast<unsigned long>(i);
    if (type == nullptr) {
      VALUE sentence =
          rb_sprintf("module 0x%lx: entry %lu of %lu is null", at, index, static_cast<unsigned long>(module->size));
      add_problem(problems, sentence,
                  rb_sprintf("entry %lu of %lu is null", index, static_cast<unsigned long>(module->size)), on_module,
                  key);
      continue;
    }
    if (type->name == nullptr) {
      add_problem(problems, rb_sprintf("module 0x%lx: type record 0x%lx has no name", at, address_bits(type)),
                  rb_sprintf("the type record of entry %lu has no name", index), on_module, key);
      continue;
    }
    if (previous) {
      int order = std::strcmp(previous->name, type->name);
      if (order > 0) {
        add_problem(
            problems,
            rb_sprintf("module 0x%lx: type table not sorted by strcmp: %s before %s", at, previous->name, type->name),
            rb_sprintf("type table not sorted by strcmp: %s before %s", previous->name, type->name), on_module, key);
      } else if (order == 0) {
        add_problem(problems, rb_sprintf("module 0x%lx: type table lists %s twice", at, type->name),
                    rb_sprintf("type table lists %s twice", type->name), on_module, key);
      }
    }
    previous = type;
  }
  if (module->types[module->size] != nullptr) {
    const char* entries = module->size == 1 ? "y" : "ies";
    unsigned long size = static_cast<unsigned long>(module->size);
    add_problem(problems,
                rb_sprintf("module 0x%lx: type table of %lu entr%s not ended by null (found 0x%lx)", at, size, entries,
                           address_bits(module->types[module->size])),
                rb_sprintf("type table of %lu entr%s not ended by null", size, entries), on_module, key);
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
  ID swig = rb_intern(contract::runtime_module);
  if (!rb_const_defined_at(rb_cObject, swig)) return Qnil;
  VALUE module = rb_const_get_at(rb_cObject, swig);
  ID ivar = rb_intern(contract::trackings_ivar);
  if (RB_SPECIAL_CONST_P(module) || !RTEST(rb_ivar_defined(module, ivar))) return Qnil;
  VALUE hash = rb_ivar_get(module, ivar);
  if (!RB_TYPE_P(hash, T_HASH)) {
    if (!NIL_P(problems)) {
      add_value_problem(problems, "SWIG's @__trackings__ is ", hash, ", not a Hash", on_trackings);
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
    const char* fault = !key_ok && !value_ok ? "key and value are not Integers"
                        : key_ok             ? "value is not an Integer"
                                             : "key is not an Integer";
    VALUE sentence = text("tracking entry ");
    cat_inspect(sentence, key);
    rb_str_cat_cstr(sentence, " => ");
    cat_inspect(sentence, value);
    rb_str_catf(sentence, " in SWIG's @__trackings__: %s", fault);
    VALUE graph_text = text("tracking entry ");
    cat_value_for_graph(graph_text, key);
    rb_str_cat_cstr(graph_text, " => ");
    cat_value_for_graph(graph_text, value);
    rb_str_catf(graph_text, ": %s", fault);
    add_problem(problems, sentence, graph_text, on_trackings);
  }
}

VALUE problems_found() {
  VALUE problems = rb_ary_new();
  anchor_view anchor = anchor_head(problems);
  if (anchor.head) {
    VALUE modules = ring_modules(anchor.head, problems);
    for (long m = 0; m < RARRAY_LEN(modules); ++m) check_table(module_at(modules, m), m, problems);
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
  const class_binding* binding = binding_of(type);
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
  anchor_view anchor = anchor_head(rb_ary_new());
  if (!NIL_P(anchor.problem)) rb_exc_raise(rb_exc_new_str(rb_eTypeError, problem_sentence(anchor.problem)));
  VALUE result = rb_ary_new();
  if (anchor.head == nullptr) return result;
  VALUE modules = ring_modules(anchor.head, rb_ary_new());
  for (long m = 0; m < RARRAY_LEN(modules); ++m) rb_ary_push(result, describe_module(module_at(modules, m)));
  return result;
}

// VelquinWrpRing.check: the broken invariants found, as sentences; [] when all is well.
VALUE ring_check_method(VALUE) { return problem_sentences(problems_found()); }

void cat_type_line(VALUE out, const type_record* type) {
  const class_binding* binding = binding_of(type);
  rb_str_catf(out, "  %s \"%s\" record 0x%lx", shown(type->name), shown(type->readable_name), address_bits(type));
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
  VALUE problems = problem_sentences(problems_found());
  anchor_view anchor = anchor_head(rb_ary_new());
  VALUE out = text("");
  if (anchor.head == nullptr && NIL_P(anchor.problem)) {
    rb_str_cat_cstr(out, no_ring_text);
  } else if (anchor.head) {
    VALUE modules = ring_modules(anchor.head, rb_ary_new());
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
    if (!NIL_P(hash))
      rb_str_catf(out, "tracking: %ld entries in SWIG's @__trackings__\n", static_cast<long>(RHASH_SIZE(hash)));
    if (RARRAY_LEN(problems) == 0) rb_str_cat_cstr(out, "problems: none");
  }
  if (RARRAY_LEN(problems) > 0) {
    if (anchor.head == nullptr && RSTRING_LEN(out) > 0) rb_str_cat_cstr(out, "\n");
    rb_str_catf(out, "problems: %ld", RARRAY_LEN(problems));
    for (long i = 0; i < RARRAY_LEN(problems); ++i) {
      rb_str_cat_cstr(out, "\n  - ");
      VALUE problem = rb_ary_entry(problems, i);
      rb_str_cat(out, RSTRING_PTR(problem), RSTRING_LEN(problem));
    }
  }
  return out;
}

// ---- The ring as a Graphviz graph ----
//
// Nodes are named by position (m<module>, r<record>, c<record>, e<module>_<entry>, p<problem>), so the text
// depends only on the ring's shape and names, never on where the records happen to live.

const char problem_colour[] = "red";
const char cross_colour[] = "blue";
const char ring_colour[] = "gray40";

// Appends a label as a quoted DOT string: valid UTF-8 (other bytes become "?"), quotes and backslashes
// escaped, line breaks as \n and other control characters as "?".
void cat_quoted(VALUE out, VALUE label) {
  VALUE utf8 = rb_utf8_str_new(RSTRING_PTR(label), RSTRING_LEN(label));
  VALUE scrubbed = rb_str_scrub(utf8, rb_str_new_cstr("?"));
  if (!NIL_P(scrubbed)) utf8 = scrubbed;
  const char* chars = RSTRING_PTR(utf8);
  long length = RSTRING_LEN(utf8);
  rb_str_cat_cstr(out, "\"");
  long start = 0;
  for (long i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(chars[i]);
    const char* replacement = nullptr;
    if (c == '"') {
      replacement = "\\\"";
    } else if (c == '\\') {
      replacement = "\\\\";
    } else if (c == '\n') {
      replacement = "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      replacement = "?";
    }
    if (replacement == nullptr) continue;
    rb_str_cat(out, chars + start, i - start);
    rb_str_cat_cstr(out, replacement);
    start = i + 1;
  }
  rb_str_cat(out, chars + start, length - start);
  rb_str_cat_cstr(out, "\"");
  RB_GC_GUARD(utf8);
}

// What the graph knows of the ring before it draws: positions of modules and records, each record's
// module, and the elements that problems concern. Only Ruby objects, found by the GC through the stack.
struct ring_graph {
  VALUE out;
  VALUE modules;       // module addresses in ring order
  VALUE module_index;  // module address => position
  VALUE record_index;  // record address => number, in order of first appearance
  VALUE records;       // record addresses by number
  VALUE record_owner;  // record address => position of the module whose record it is, absent if none
  VALUE listed;        // record address => true when some drawn table lists it
  VALUE problems;      // as problems_found gives them
  VALUE red_modules;   // position => true
  VALUE red_records;   // record address => true
  VALUE red_bindings;  // record address => true
  VALUE red_links;     // link address => true
  long walked;         // modules walked
  long drawn;          // modules drawn
};

long record_number(ring_graph& g, const type_record* type) {
  VALUE key = address_value(type);
  VALUE number = rb_hash_lookup(g.record_index, key);
  if (!NIL_P(number)) return FIX2LONG(number);
  long n = RARRAY_LEN(g.records);
  rb_hash_aset(g.record_index, key, LONG2FIX(n));
  rb_ary_push(g.records, key);
  return n;
}

const type_record* record_at(const ring_graph& g, long n) {
  return reinterpret_cast<const type_record*>(static_cast<uintptr_t>(NUM2ULL(rb_ary_entry(g.records, n))));
}

// The module a record belongs to: the one whose own records hold it, else the first whose table lists it.
VALUE owner_of(const ring_graph& g, const type_record* type) {
  return rb_hash_lookup(g.record_owner, address_value(type));
}

void find_owners(ring_graph& g) {
  for (long m = 0; m < g.drawn; ++m) {
    const module_record* module = module_at(g.modules, m);
    for (std::size_t i = 0; module->initial_types && i < module->size; ++i) {
      const type_record* type = module->initial_types[i];
      if (type && NIL_P(owner_of(g, type))) rb_hash_aset(g.record_owner, address_value(type), LONG2FIX(m));
    }
  }
  for (long m = 0; m < g.drawn; ++m) {
    const module_record* module = module_at(g.modules, m);
    for (std::size_t i = 0; module->types && i < module->size; ++i) {
      const type_record* type = module->types[i];
      if (type == nullptr) continue;
      record_number(g, type);
      rb_hash_aset(g.listed, address_value(type), Qtrue);
      if (NIL_P(owner_of(g, type))) rb_hash_aset(g.record_owner, address_value(type), LONG2FIX(m));
    }
  }
  // Sources of cast links that no drawn table lists are drawn too, so every link has both ends.
  long listed = RARRAY_LEN(g.records);
  for (long n = 0; n < listed; ++n) {
    const type_record* type = record_at(g, n);
    long count = 0;
    VALUE seen = rb_hash_new();
    for (const cast_link* link = type->casts; link && count < link_limit; link = link->next, ++count) {
      if (RTEST(rb_hash_lookup(seen, address_value(link)))) break;
      rb_hash_aset(seen, address_value(link), Qtrue);
      if (link->type) record_number(g, link->type);
    }
  }
}

void mark_problems(ring_graph& g) {
  for (long i = 0; i < RARRAY_LEN(g.problems); ++i) {
    VALUE problem = rb_ary_entry(g.problems, i);
    VALUE key = problem_key(problem);
    switch (problem_subject(problem)) {
      case on_module: rb_hash_aset(g.red_modules, key, Qtrue); break;
      case on_type: rb_hash_aset(g.red_records, key, Qtrue); break;
      case on_binding: rb_hash_aset(g.red_bindings, key, Qtrue); break;
      default: break;
    }
    if (!NIL_P(problem_link(problem))) rb_hash_aset(g.red_links, problem_link(problem), Qtrue);
  }
}

bool in_set(VALUE set, VALUE key) { return RTEST(rb_hash_lookup(set, key)); }

void cat_red(VALUE out, bool red) {
  if (red) rb_str_catf(out, ", color=%s, fontcolor=%s, penwidth=2", problem_colour, problem_colour);
}

// A module's name in the graph: its position from the anchor's module, and its type names.
VALUE module_title(const module_record* module, long position) {
  VALUE title = rb_sprintf("module %ld", position);
  if (module->types == nullptr || module->size == 0) {
    rb_str_cat_cstr(title, ": no types");
    return title;
  }
  for (std::size_t i = 0; i < module->size; ++i) {
    const type_record* type = module->types[i];
    rb_str_cat_cstr(title, i == 0 ? ": " : ", ");
    rb_str_cat_cstr(title, type ? shown(type->name) : "(null entry)");
  }
  return title;
}

VALUE class_label(const class_binding* binding) {
  VALUE label = text("");
  if (is_class_value(binding->ruby_class)) {
    VALUE name = rb_mod_name(binding->ruby_class);
    if (NIL_P(name)) {
      rb_str_cat_cstr(label, "an anonymous class");
    } else {
      cat_value_without_addresses(label, name);
    }
  } else {
    cat_non_class(label, binding->ruby_class, false);
    rb_str_cat_cstr(label, "\n(not a Class)");
  }
  rb_str_catf(label, "\nmark %s, destroy %s\n%s", binding->mark ? "set" : "none", binding->destroy ? "set" : "none",
              binding->track_objects ? "tracked" : "not tracked");
  return label;
}

// A record node, and its bound class beside it.
void cat_record(ring_graph& g, const type_record* type, const char* indent) {
  VALUE out = g.out;
  long n = record_number(g, type);
  VALUE key = address_value(type);
  VALUE label = rb_sprintf("%s\n%s", shown(type->name), shown(type->readable_name));
  if (!in_set(g.listed, key)) rb_str_cat_cstr(label, "\n(in no table drawn)");
  rb_str_catf(out, "%sr%ld [label=", indent, n);
  cat_quoted(out, label);
  if (!in_set(g.listed, key)) rb_str_cat_cstr(out, ", style=\"rounded,dashed\"");
  cat_red(out, in_set(g.red_records, key));
  rb_str_cat_cstr(out, "];\n");
  const class_binding* binding = binding_of(type);
  if (binding == nullptr || !in_set(g.listed, key)) return;
  bool red = in_set(g.red_bindings, key);
  rb_str_catf(out, "%sc%ld [shape=ellipse, label=", indent, n);
  cat_quoted(out, class_label(binding));
  cat_red(out, red);
  rb_str_cat_cstr(out, "];\n");
  rb_str_catf(out, "%sc%ld -> r%ld [style=dotted, arrowhead=none, label=\"binds\"", indent, n, n);
  cat_red(out, red);
  rb_str_cat_cstr(out, "];\n");
}

void cat_module_cluster(ring_graph& g, long m) {
  VALUE out = g.out;
  const module_record* module = module_at(g.modules, m);
  bool red = in_set(g.red_modules, LONG2FIX(m));
  rb_str_catf(out, "  subgraph cluster_m%ld {\n    label=", m);
  VALUE title = module_title(module, m);
  if (m == 0) rb_str_cat_cstr(title, "\n(published the anchor)");
  cat_quoted(out, title);
  rb_str_catf(out, ";\n    color=%s;\n", red ? problem_colour : "black");
  rb_str_catf(out, "    m%ld [shape=tab, label=", m);
  cat_quoted(out, rb_sprintf("module %ld\n%lu type%s", m, static_cast<unsigned long>(module->size),
                             module->size == 1 ? "" : "s"));
  cat_red(out, red);
  rb_str_cat_cstr(out, "];\n");
  // The module's own records; its table entries that use another module's record point at that one.
  VALUE drawn_here = rb_hash_new();
  for (std::size_t i = 0; module->types && i < module->size; ++i) {
    const type_record* type = module->types[i];
    if (type == nullptr) continue;
    VALUE key = address_value(type);
    VALUE owner = owner_of(g, type);
    if (FIX2LONG(owner) == m && !in_set(drawn_here, key)) {
      rb_hash_aset(drawn_here, key, Qtrue);
      cat_record(g, type, "    ");
      continue;
    }
    long n = record_number(g, type);
    unsigned long entry = static_cast<unsigned long>(i);
    rb_str_catf(out, "    e%ld_%lu [style=\"rounded,dashed\", label=", m, entry);
    VALUE label = FIX2LONG(owner) == m ? rb_sprintf("%s\nlisted again", shown(type->name))
                                       : rb_sprintf("%s\nrecord of module %ld", shown(type->name), FIX2LONG(owner));
    cat_quoted(out, label);
    rb_str_cat_cstr(out, "];\n");
    rb_str_catf(out, "    e%ld_%lu -> r%ld [style=dashed, color=%s, arrowhead=empty, label=\"uses\"];\n", m, entry, n,
                ring_colour);
  }
  // Records of this module that its own table does not list, but another table or a cast link names.
  for (long n = 0; n < RARRAY_LEN(g.records); ++n) {
    const type_record* type = record_at(g, n);
    VALUE owner = owner_of(g, type);
    if (!NIL_P(owner) && FIX2LONG(owner) == m && !in_set(drawn_here, address_value(type))) {
      cat_record(g, type, "    ");
    }
  }
  rb_str_cat_cstr(out, "  }\n");
}

// The next links between the drawn modules, and how the ring ends.
void cat_ring_links(ring_graph& g) {
  VALUE out = g.out;
  for (long m = 0; m + 1 < g.drawn; ++m) {
    rb_str_catf(out, "  m%ld -> m%ld [style=bold, color=%s, label=\"next\"];\n", m, m + 1, ring_colour);
  }
  long last = g.drawn - 1;
  if (g.drawn < g.walked) {
    rb_str_catf(out, "  more [shape=plaintext, label=");
    cat_quoted(out, rb_sprintf("%ld more modules, not drawn", g.walked - g.drawn));
    rb_str_catf(out, "];\n  m%ld -> more [style=bold, color=%s, label=\"next\"];\n", last, ring_colour);
    return;
  }
  const module_record* module = module_at(g.modules, last);
  const module_record* head = module_at(g.modules, 0);
  if (module->next == head) {
    rb_str_catf(out, "  m%ld -> m0 [style=bold, color=%s, label=\"next\"];\n", last, ring_colour);
  } else if (module->next == nullptr) {
    rb_str_catf(out, "  ring_end [shape=plaintext, label=\"null\", fontcolor=%s];\n", problem_colour);
    rb_str_catf(out, "  m%ld -> ring_end [style=bold, color=%s, label=\"next\"];\n", last, problem_colour);
  } else {
    VALUE again = rb_hash_lookup(g.module_index, address_value(module->next));
    if (!NIL_P(again)) {
      rb_str_catf(out, "  m%ld -> m%ld [style=bold, color=%s, label=\"next\"];\n", last, FIX2LONG(again),
                  problem_colour);
    }
  }
}

// An edge per cast link: from the source type to the type that accepts it.
void cat_cast_links(ring_graph& g) {
  VALUE out = g.out;
  for (long n = 0; n < RARRAY_LEN(g.records); ++n) {
    const type_record* type = record_at(g, n);
    if (!in_set(g.listed, address_value(type))) continue;
    VALUE owner = owner_of(g, type);
    VALUE seen = rb_hash_new();
    long count = 0;
    for (const cast_link* link = type->casts; link && count < link_limit; link = link->next, ++count) {
      VALUE link_key = address_value(link);
      if (RTEST(rb_hash_lookup(seen, link_key))) break;
      rb_hash_aset(seen, link_key, Qtrue);
      bool red = in_set(g.red_links, link_key);
      if (link->type == nullptr) {
        rb_str_catf(out, "  r%ld_link%ld [shape=plaintext, label=\"no source type\", fontcolor=%s];\n", n, count,
                    problem_colour);
        rb_str_catf(out, "  r%ld_link%ld -> r%ld [color=%s];\n", n, count, n, problem_colour);
        continue;
      }
      long source = record_number(g, link->type);
      bool across = owner_of(g, link->type) != owner;
      rb_str_catf(out, "  r%ld -> r%ld [label=\"%s\"", source, n, link->converter ? "converter" : "");
      if (across) rb_str_cat_cstr(out, ", style=dashed");
      if (red) {
        cat_red(out, true);
      } else if (across) {
        rb_str_catf(out, ", color=%s", cross_colour);
      }
      rb_str_cat_cstr(out, "];\n");
    }
  }
}

// Each problem as a red note beside what it concerns.
void cat_problems(ring_graph& g) {
  VALUE out = g.out;
  for (long i = 0; i < RARRAY_LEN(g.problems); ++i) {
    VALUE problem = rb_ary_entry(g.problems, i);
    rb_str_catf(out, "  p%ld [shape=note, color=%s, fontcolor=%s, label=", i, problem_colour, problem_colour);
    cat_quoted(out, problem_graph_text(problem));
    rb_str_cat_cstr(out, "];\n");
    VALUE key = problem_key(problem);
    VALUE target = Qnil;
    switch (problem_subject(problem)) {
      case on_anchor: target = text("anchor"); break;
      case on_trackings: target = text("trackings"); break;
      case on_ring:
        if (g.drawn > 0) target = g.drawn < g.walked ? text("more") : rb_sprintf("m%ld", g.drawn - 1);
        break;
      case on_module:
        if (FIX2LONG(key) < g.drawn) target = rb_sprintf("m%ld", FIX2LONG(key));
        break;
      case on_type:
      case on_binding: {
        VALUE number = rb_hash_lookup(g.record_index, key);
        if (!NIL_P(number)) {
          target = rb_sprintf("%s%ld", problem_subject(problem) == on_type ? "r" : "c", FIX2LONG(number));
        }
        break;
      }
    }
    if (NIL_P(target)) continue;
    rb_str_catf(out, "  p%ld -> ", i);
    rb_str_cat(out, RSTRING_PTR(target), RSTRING_LEN(target));
    rb_str_catf(out, " [style=dashed, color=%s, arrowhead=none];\n", problem_colour);
  }
}

void cat_legend(VALUE out) {
  rb_str_cat_cstr(out,
                  "  subgraph cluster_legend {\n"
                  "    label=\"legend\";\n"
                  "    color=gray60;\n"
                  "    legend_record [label=\"type record\\nmangled name\\nreadable name\"];\n"
                  "    legend_class [shape=ellipse, label=\"bound Ruby class\"];\n"
                  "    legend_class -> legend_record [style=dotted, arrowhead=none, label=\"binds\"];\n"
                  "    legend_source [label=\"source type\"];\n"
                  "    legend_target [label=\"accepting type\"];\n"
                  "    legend_source -> legend_target [label=\"cast link\"];\n"
                  "    legend_foreign [label=\"type of another module\"];\n"
                  "    legend_foreign -> legend_target [style=dashed, color=");
  rb_str_cat_cstr(out, cross_colour);
  rb_str_cat_cstr(out,
                  ", label=\"cast link across modules\"];\n"
                  "    legend_entry [style=\"rounded,dashed\", label=\"table entry\"];\n"
                  "    legend_entry -> legend_foreign [style=dashed, color=");
  rb_str_cat_cstr(out, ring_colour);
  rb_str_cat_cstr(out,
                  ", arrowhead=empty, label=\"uses another module's record\"];\n"
                  "    legend_module [shape=tab, label=\"module\"];\n"
                  "    legend_next [shape=tab, label=\"next module\"];\n"
                  "    legend_module -> legend_next [style=bold, color=");
  rb_str_cat_cstr(out, ring_colour);
  rb_str_cat_cstr(out, ", label=\"ring\"];\n    legend_problem [shape=note, color=");
  rb_str_cat_cstr(out, problem_colour);
  rb_str_cat_cstr(out, ", fontcolor=");
  rb_str_cat_cstr(out, problem_colour);
  rb_str_cat_cstr(out, ", label=\"");
  rb_str_cat_cstr(out, problem_colour);
  rb_str_cat_cstr(out, ": a problem that VelquinWrpRing.check reports\"];\n  }\n");
}

// VelquinWrpRing.dot: the ring, its bindings and its problems in Graphviz's DOT language.
VALUE ring_dot_method(VALUE) {
  ring_graph g = {text(""),
                  rb_ary_new(),
                  rb_hash_new(),
                  rb_hash_new(),
                  rb_ary_new(),
                  rb_hash_new(),
                  rb_hash_new(),
                  Qnil,
                  rb_hash_new(),
                  rb_hash_new(),
                  rb_hash_new(),
                  rb_hash_new(),
                  0,
                  0};
  g.problems = problems_found();
  anchor_view anchor = anchor_head(rb_ary_new());
  VALUE out = g.out;
  if (anchor.head) {
    g.modules = ring_modules(anchor.head, rb_ary_new());
    g.walked = RARRAY_LEN(g.modules);
    g.drawn = g.walked < drawn_module_limit ? g.walked : drawn_module_limit;
    for (long m = 0; m < g.drawn; ++m) rb_hash_aset(g.module_index, rb_ary_entry(g.modules, m), LONG2FIX(m));
    find_owners(g);
  }
  mark_problems(g);

  rb_str_cat_cstr(out, "digraph \"runtime ring\" {\n  graph [rankdir=LR, fontname=\"Helvetica\", labelloc=t, label=");
  VALUE title;
  if (anchor.head) {
    title = rb_sprintf("runtime ring in $swig_runtime_data_type_pointer4: %ld module%s", g.walked,
                       g.walked == 1 ? "" : "s");
  } else {
    title = text(NIL_P(anchor.problem) ? no_ring_text : "no readable runtime ring");
  }
  long count = RARRAY_LEN(g.problems);
  if (count == 0) {
    rb_str_cat_cstr(title, ", no problems");
  } else {
    rb_str_catf(title, ", %ld problem%s (%s)", count, count == 1 ? "" : "s", problem_colour);
  }
  cat_quoted(out, title);
  rb_str_cat_cstr(out,
                  "];\n  node [fontname=\"Helvetica\", fontsize=10, shape=box, style=rounded];\n"
                  "  edge [fontname=\"Helvetica\", fontsize=9];\n");

  if (anchor.head || !NIL_P(anchor.problem)) {
    rb_str_cat_cstr(out, "  anchor [shape=cds, label=");
    const char* kind = anchor.head ? (anchor.typed ? "\ntyped data object" : "\nuntyped data object") : "";
    cat_quoted(out, rb_sprintf("$swig_runtime_data_type_pointer4%s", kind));
    cat_red(out, !NIL_P(anchor.problem));
    rb_str_cat_cstr(out, "];\n");
    if (anchor.head) rb_str_cat_cstr(out, "  anchor -> m0 [label=\"names\"];\n");
  }
  for (long m = 0; m < g.drawn; ++m) cat_module_cluster(g, m);
  // Cast sources that no drawn module owns stand outside the clusters.
  for (long n = 0; n < RARRAY_LEN(g.records); ++n) {
    const type_record* type = record_at(g, n);
    if (NIL_P(owner_of(g, type))) cat_record(g, type, "  ");
  }
  if (g.drawn > 0) cat_ring_links(g);
  cat_cast_links(g);

  VALUE hash = trackings_hash(Qnil);
  bool trackings_red = false;
  for (long i = 0; i < count; ++i) trackings_red |= problem_subject(rb_ary_entry(g.problems, i)) == on_trackings;
  if (!NIL_P(hash) || trackings_red) {
    rb_str_cat_cstr(out, "  trackings [shape=cylinder, label=");
    cat_quoted(out, NIL_P(hash) ? text("SWIG @__trackings__")
                                : rb_sprintf("SWIG @__trackings__\n%ld entr%s", static_cast<long>(RHASH_SIZE(hash)),
                                             RHASH_SIZE(hash) == 1 ? "y" : "ies"));
    cat_red(out, trackings_red);
    rb_str_cat_cstr(out, "];\n");
  }
  cat_problems(g);
  cat_legend(out);
  rb_str_cat_cstr(out, "}\n");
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
  rb_define_module_function(module, "dot", ring_dot_method, 0);
}
