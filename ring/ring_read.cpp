// Reading the ring for the inspector. Only Ruby objects are allocated while walking, so an exception raised
// by the interpreter (out of memory, say) unwinds no C++ state.
#include "ring/ring_read.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/anchor.h"
#include "runtime/ring_walk.h"

namespace ring_inspector {

namespace {

using contract::anchor_class;
using contract::anchor_global;

// Walks of the ring stop at the bound the runtime walks with at load.
const long module_limit = ring_module_limit;
// Bytes of a String's inspection that the graph shows.
const long graph_text_limit = 40;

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

// A problem found, as [sentence of check, address-free text of the graph, subject, key, link]: key is the
// module's position in the ring or the record's address, link the address of the cast link at fault.
VALUE add_problem(VALUE problems, VALUE sentence, VALUE graph_text, subject on, VALUE key = Qnil, VALUE link = Qnil) {
  VALUE problem = rb_ary_new_from_args(5, sentence, graph_text, INT2FIX(on), key, link);
  rb_ary_push(problems, problem);
  return problem;
}

// A problem about a value: the sentence shows its inspection, the graph's text the same without addresses.
VALUE add_value_problem(VALUE problems, VALUE head, VALUE value, VALUE tail, subject on) {
  VALUE sentence = text("");
  cat_bytes(sentence, head);
  cat_inspect(sentence, value);
  cat_bytes(sentence, tail);
  VALUE graph_text = text("");
  cat_bytes(graph_text, head);
  cat_value_for_graph(graph_text, value);
  cat_bytes(graph_text, tail);
  return add_problem(problems, sentence, graph_text, on);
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

// A list's first link has no prev.
void check_first_link(const type_record* type, VALUE problems) {
  const cast_link* head = type->casts;
  if (head && head->prev) {
    add_problem(problems,
                rb_sprintf("type %s (0x%lx): first cast link 0x%lx has prev 0x%lx, expected null", shown(type->name),
                           address_bits(type), address_bits(head), address_bits(head->prev)),
                text("first cast link has a prev, expected null"), on_type, address_value(type), address_value(head));
  }
}

// A link has a source type, and no earlier link of the list has a source of the same name: one is enough.
// sources holds the first link of each source name met so far (name => [position, link address]), so
// each link is one lookup, whatever the list's length.
void check_link_source(const type_record* type, const cast_link* link, long count, VALUE sources, VALUE problems) {
  const char* name = shown(type->name);
  VALUE key = address_value(type);
  if (link->type == nullptr) {
    add_problem(
        problems,
        rb_sprintf("type %s (0x%lx): cast link 0x%lx has no source type", name, address_bits(type), address_bits(link)),
        rb_sprintf("cast link %ld has no source type", count), on_type, key, address_value(link));
    return;
  }
  VALUE source = rb_str_new_cstr(shown(link->type->name));
  VALUE first = rb_hash_lookup(sources, source);
  if (NIL_P(first)) {
    rb_hash_aset(sources, source, rb_assoc_new(LONG2FIX(count), ULL2NUM(reinterpret_cast<uintptr_t>(link))));
    return;
  }
  long position = FIX2LONG(RARRAY_AREF(first, 0));
  unsigned long earlier = static_cast<unsigned long>(NUM2ULL(RARRAY_AREF(first, 1)));
  add_problem(
      problems,
      rb_sprintf("type %s (0x%lx): two cast links for source type %s (0x%lx and 0x%lx)", name, address_bits(type),
                 shown(link->type->name), earlier, address_bits(link)),
      rb_sprintf("two cast links for source type %s (links %ld and %ld)", shown(link->type->name), position, count),
      on_type, key, address_value(link));
}

// The link after this one points back at it and was not seen before (seen: link address => position).
// Returns whether the walk goes on.
bool check_link_next(const type_record* type, const cast_link* link, long count, VALUE seen, VALUE problems) {
  const char* name = shown(type->name);
  VALUE key = address_value(type);
  const cast_link* next = link->next;
  if (next == nullptr) return false;
  if (next->prev != link) {
    add_problem(problems,
                rb_sprintf("type %s (0x%lx): cast link 0x%lx is followed by 0x%lx whose prev is 0x%lx", name,
                           address_bits(type), address_bits(link), address_bits(next), address_bits(next->prev)),
                rb_sprintf("cast link %ld is followed by link %ld, whose prev is %s", count, count + 1,
                           next->prev ? "another link" : "null"),
                on_type, key, address_value(next));
  }
  VALUE again = rb_hash_lookup(seen, address_value(next));
  if (NIL_P(again)) return true;
  add_problem(
      problems,
      rb_sprintf("type %s (0x%lx): cast list loops back to link 0x%lx", name, address_bits(type), address_bits(next)),
      rb_sprintf("cast list loops back to link %ld", FIX2LONG(again)), on_type, key, address_value(link));
  return false;
}

// A record's cast list, link by link, up to link_limit links.
void check_casts(const type_record* type, VALUE problems) {
  check_first_link(type, problems);
  VALUE seen = rb_hash_new();  // link address => position
  VALUE sources = rb_hash_new();
  long count = 0;
  for (const cast_link* link = type->casts; link; link = link->next, ++count) {
    if (count == link_limit) {
      add_problem(problems,
                  rb_sprintf("type %s (0x%lx): cast list longer than %ld links", shown(type->name), address_bits(type),
                             link_limit),
                  rb_sprintf("cast list longer than %ld links", link_limit), on_type, address_value(type));
      break;
    }
    rb_hash_aset(seen, address_value(link), LONG2FIX(count));
    check_link_source(type, link, count, sources, problems);
    if (!check_link_next(type, link, count, seen, problems)) break;
  }
  RB_GC_GUARD(seen);
  RB_GC_GUARD(sources);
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

// Entry i of a module's table: present, named, and after the previous named entry by strcmp. Returns
// the entry that the next one is compared with.
const type_record* check_entry(const module_record* module, std::size_t i, const type_record* previous, VALUE key,
                               VALUE problems) {
  unsigned long at = address_bits(module);
  const type_record* type = module->types[i];
  unsigned long index = static_cast<unsigned long>(i);
  if (type == nullptr) {
    VALUE sentence =
        rb_sprintf("module 0x%lx: entry %lu of %lu is null", at, index, static_cast<unsigned long>(module->size));
    add_problem(problems, sentence,
                rb_sprintf("entry %lu of %lu is null", index, static_cast<unsigned long>(module->size)), on_module,
                key);
    return previous;
  }
  if (type->name == nullptr) {
    add_problem(problems, rb_sprintf("module 0x%lx: type record 0x%lx has no name", at, address_bits(type)),
                rb_sprintf("the type record of entry %lu has no name", index), on_module, key);
    return previous;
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
  return type;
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
  for (std::size_t i = 0; i < module->size; ++i) previous = check_entry(module, i, previous, key, problems);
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
    rb_str_catf(sentence, " in %s's %s: %s", contract::runtime_module, contract::trackings_ivar, fault);
    VALUE graph_text = text("tracking entry ");
    cat_value_for_graph(graph_text, key);
    rb_str_cat_cstr(graph_text, " => ");
    cat_value_for_graph(graph_text, value);
    rb_str_catf(graph_text, ": %s", fault);
    add_problem(problems, sentence, graph_text, on_trackings);
  }
}

}  // namespace

VALUE address_value(const void* p) { return ULL2NUM(reinterpret_cast<uintptr_t>(p)); }
void cat_format(VALUE out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof line) {
    rb_str_cat(out, line, length);
    return;
  }
  // A longer line (long type names) is formatted again into a String of its length.
  VALUE long_line = rb_str_buf_new(length);
  va_start(args, format);
  std::vsnprintf(RSTRING_PTR(long_line), static_cast<std::size_t>(length) + 1, format, args);
  va_end(args);
  rb_str_set_len(long_line, length);
  rb_str_cat(out, RSTRING_PTR(long_line), length);
  RB_GC_GUARD(long_line);
}

unsigned long address_bits(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }
const char* shown(const char* name) { return name ? name : "(null)"; }

VALUE text(const char* chars) { return rb_utf8_str_new_cstr(chars); }

VALUE no_ring_text() { return rb_sprintf("no runtime ring is published in %s", anchor_global); }

void cat_bytes(VALUE out, VALUE str) {
  rb_str_cat(out, RSTRING_PTR(str), RSTRING_LEN(str));
  RB_GC_GUARD(str);
}

void cat_inspect(VALUE out, VALUE value) {
  VALUE inspected = rb_inspect(value);
  rb_str_cat(out, RSTRING_PTR(inspected), RSTRING_LEN(inspected));
  RB_GC_GUARD(inspected);
}
void cat_value_without_addresses(VALUE out, VALUE str) {
  cat_without_addresses(out, RSTRING_PTR(str), RSTRING_LEN(str));
  RB_GC_GUARD(str);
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
// The published head module, or null. A foreign anchor value is a problem of its own.
anchor_view anchor_head(VALUE problems) {
  anchor_view view = {nullptr, false, Qnil};
  // defined? answers without the "not initialized" warning of a plain read, and leaves $VERBOSE alone.
  VALUE code = rb_sprintf("defined?(%s) ? %s : nil", anchor_global, anchor_global);
  VALUE value = rb_eval_string(StringValueCStr(code));
  RB_GC_GUARD(code);
  if (NIL_P(value)) return view;
  // Only the runtime's anchor holds a module record, typed or untyped data; nothing else is read.
  anchor_reading reading = read_anchor(value);
  if (reading.fault == ANCHOR_NOT_DATA || reading.fault == ANCHOR_FOREIGN) {
    VALUE head = rb_sprintf("%s holds ", anchor_global);
    // A class that only carries the anchor class's name (a temporary one) is named for what it is.
    // The anchor class's objects are all data objects, so one that is none is never of that class.
    bool named_like_it = std::strcmp(rb_obj_classname(value), anchor_class) == 0;
    VALUE tail = named_like_it ? rb_sprintf(", an object of another class named %s", anchor_class)
                               : rb_sprintf(", not a %s object", anchor_class);
    view.problem = add_value_problem(problems, head, value, tail, on_anchor);
    return view;
  }
  view.typed = reading.typed;
  if (reading.fault == ANCHOR_TYPE_NAME) {
    VALUE sentence = rb_sprintf("%s holds a typed data object whose type is not %s", anchor_global, anchor_class);
    view.problem = add_problem(problems, sentence, sentence, on_anchor);
    return view;
  }
  if (reading.fault == ANCHOR_EMBEDDED) {
    // An embedded object's data is the object's own slot, never a module record of the conventions.
    VALUE sentence = rb_sprintf("%s holds an embedded typed data object, not a module record", anchor_global);
    view.problem = add_problem(problems, sentence, sentence, on_anchor);
    return view;
  }
  view.head = reading.head;
  if (view.head == nullptr) {
    VALUE sentence = rb_sprintf("%s holds no module record", anchor_global);
    view.problem = add_problem(problems, sentence, sentence, on_anchor);
  }
  return view;
}

// The walk is the load's (runtime/ring_walk.h): what the inspector lists is what a loading module would
// have walked, and a ring the load refuses is reported here in the same terms.
VALUE ring_modules(module_record* head, VALUE problems) {
  ring_walk walk = walk_ring(head, nullptr, module_limit);
  VALUE modules = rb_ary_new();
  long repeated = -1;
  const module_record* module = head;
  for (std::size_t i = 0; i < walk.modules; ++i, module = module->next) {
    if (module == walk.repeated) repeated = static_cast<long>(i);
    rb_ary_push(modules, address_value(module));
  }
  VALUE last = LONG2FIX(static_cast<long>(walk.modules) - 1);
  switch (walk.shape) {
    case RING_OPEN:
      add_problem(problems, rb_sprintf("module 0x%lx: next is null, the ring is not closed", address_bits(walk.last)),
                  text("next is null, the ring is not closed"), on_module, last);
      break;
    case RING_LOOP:
      add_problem(problems,
                  rb_sprintf("module 0x%lx: next is module 0x%lx again, the ring never returns to 0x%lx",
                             address_bits(walk.last), address_bits(walk.repeated), address_bits(head)),
                  rb_sprintf("next is module %ld again, the ring never returns to module 0", repeated), on_module,
                  last);
      break;
    case RING_TOO_LONG: {
      VALUE sentence = rb_sprintf("the ring does not close within %ld modules", module_limit);
      add_problem(problems, sentence, sentence, on_ring);
      break;
    }
    default: break;
  }
  return modules;
}

module_record* module_at(VALUE modules, long i) {
  return reinterpret_cast<module_record*>(static_cast<uintptr_t>(NUM2ULL(rb_ary_entry(modules, i))));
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
// The shared tracking Hash, when some module made it: a Hash of Integer keys to Integer values.
VALUE trackings_hash(VALUE problems) {
  ID swig = rb_intern(contract::runtime_module);
  if (!rb_const_defined_at(rb_cObject, swig)) return Qnil;
  VALUE module = rb_const_get_at(rb_cObject, swig);
  ID ivar = rb_intern(contract::trackings_ivar);
  if (RB_SPECIAL_CONST_P(module) || !RTEST(rb_ivar_defined(module, ivar))) return Qnil;
  VALUE hash = rb_ivar_get(module, ivar);
  if (!RB_TYPE_P(hash, T_HASH)) {
    if (!NIL_P(problems)) {
      VALUE head = rb_sprintf("%s's %s is ", contract::runtime_module, contract::trackings_ivar);
      add_value_problem(problems, head, hash, rb_str_new_cstr(", not a Hash"), on_trackings);
    }
    return Qnil;
  }
  return hash;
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

}  // namespace ring_inspector
