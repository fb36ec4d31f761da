// The ring as a Graphviz graph: VelquinWrpRing.dot.
#include "ring/ring_graph.h"

#include <cstdint>

#include "ring/ring_read.h"

namespace ring_inspector {

namespace {

// The graph draws this many modules of a longer ring; beyond that a picture shows nothing more.
const long drawn_module_limit = 50;

// Nodes are named by position (m<module>, r<record>, c<record>, e<module>_<entry>, p<problem>), so the text
// depends only on the ring's shape and names, never on where the records happen to live.

const char problem_colour[] = "red";
// Used for cast links whose two records have different owners, unless the link is red.
const char cross_colour[] = "blue";
const char ring_colour[] = "gray40";

// Appends a label as a quoted DOT string: valid UTF-8 (other bytes become "?"), quotes and backslashes
// escaped, line breaks as \n and other control characters as "?".
void cat_quoted(VALUE out, VALUE label) {
  // The label's bytes are copied as UTF-8 whatever encoding they were tagged with. rb_str_scrub
  // returns nil when nothing needed replacing, and then the plain copy is kept.
  VALUE utf8 = rb_utf8_str_new(RSTRING_PTR(label), RSTRING_LEN(label));
  VALUE scrubbed = rb_str_scrub(utf8, rb_str_new_cstr("?"));
  if (!NIL_P(scrubbed)) utf8 = scrubbed;
  const char* chars = RSTRING_PTR(utf8);
  long length = RSTRING_LEN(utf8);
  rb_str_cat_cstr(out, "\"");
  // start is the first byte not yet copied. Runs without special characters go out whole: for a"b
  // the loop appends a, then the escaped quote, and the line after the loop appends b.
  long start = 0;
  for (long i = 0; i < length; ++i) {
    // Unsigned, so that bytes of multibyte characters (0x80 and up) do not look negative, fall
    // below 0x20 and turn into "?".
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
  // chars points into utf8, and the appends above may allocate and so start the GC; the guard
  // keeps the string alive until the last of them.
  RB_GC_GUARD(utf8);
}

// What the graph knows of the ring before it draws: positions of modules and records, each record's
// module, and the elements that problems concern. Only Ruby objects, found by the GC through the stack.
struct ring_graph {
  // The DOT text, appended to in place.
  VALUE out;
  VALUE modules;       // module addresses in ring order
  // Holds the drawn modules only, so a lookup of one beyond the limit gives nil.
  VALUE module_index;  // module address => position
  VALUE record_index;  // record address => number, in order of first appearance
  // The inverse of record_index: the record numbered n is entry n.
  VALUE records;       // record addresses by number
  VALUE record_owner;  // record address => position of the module whose record it is, absent if none
  VALUE listed;        // record address => true when some drawn table lists it
  VALUE problems;      // as problems_found gives them
  VALUE red_modules;   // position => true
  VALUE red_records;   // record address => true
  VALUE red_bindings;  // record address => true
  VALUE red_links;     // link address => true
  // With 60 modules in the ring, walked is 60 and drawn is 50; the two are equal up to the limit.
  long walked;         // modules walked
  long drawn;          // modules drawn
};

// Gives a record its number, assigning the next free one at first sight. This may lengthen
// g.records, so a loop over that array must decide whether it wants to see the additions. Index
// and array grow together, which keeps record_at the exact reverse.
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
  // Nil means that no drawn module owns the record. Position 0 is a valid owner, so callers test
  // with NIL_P.
  return rb_hash_lookup(g.record_owner, address_value(type));
}

// Settles owners, numbers and the listed set before anything is drawn. It takes two passes because
// a record must go to the module that holds it in initial_types, even if an earlier module's table
// lists it: a record of module 1 that module 0 also lists gets owner 1 here, while a single pass
// would give it to module 0.
void find_owners(ring_graph& g) {
  for (long m = 0; m < g.drawn; ++m) {
    const module_record* module = module_at(g.modules, m);
    for (std::size_t i = 0; module->initial_types && i < module->size; ++i) {
      const type_record* type = module->initial_types[i];
      // The first module to claim a record keeps it; later claims change nothing.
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
      // Fallback for records found in no drawn module's initial_types. After this pass every
      // record in a drawn table has an owner, which cat_module_cluster relies on when it converts
      // the owner without a nil test.
      if (NIL_P(owner_of(g, type))) rb_hash_aset(g.record_owner, address_value(type), LONG2FIX(m));
    }
  }
  // Sources of cast links that no drawn table lists are drawn too, so every link has both ends.
  long listed = RARRAY_LEN(g.records);
  // The bound was taken before the loop because record_number appends the sources it meets. With 5
  // listed records, a new source becomes number 5 and its own cast list is not followed.
  for (long n = 0; n < listed; ++n) {
    const type_record* type = record_at(g, n);
    long count = 0;
    VALUE seen = rb_hash_new();
    for (const cast_link* link = type->casts; link && count < link_limit; link = link->next, ++count) {
      // A list that loops back ends at the first link seen twice; link_limit bounds it in any
      // case.
      if (RTEST(rb_hash_lookup(seen, address_value(link)))) break;
      rb_hash_aset(seen, address_value(link), Qtrue);
      if (link->type) record_number(g, link->type);
    }
  }
}

// Sorts the problems into the sets that colour the drawing, so it must run before any node is
// written. The key is a position for a module and a record address for a type or binding. Types
// and bindings have separate sets, so a bad binding reddens the class and not the record.
void mark_problems(ring_graph& g) {
  for (long i = 0; i < RARRAY_LEN(g.problems); ++i) {
    VALUE problem = rb_ary_entry(g.problems, i);
    VALUE key = problem_key(problem);
    switch (problem_subject(problem)) {
      case on_module: rb_hash_aset(g.red_modules, key, Qtrue); break;
      case on_type: rb_hash_aset(g.red_records, key, Qtrue); break;
      case on_binding: rb_hash_aset(g.red_bindings, key, Qtrue); break;
      // Anchor and tracking problems colour their nodes in ring_dot_method; a ring problem only
      // gets its note.
      default: break;
    }
    // A problem of a type may name a cast link as well; then both the record and that link's edge
    // turn red.
    if (!NIL_P(problem_link(problem))) rb_hash_aset(g.red_links, problem_link(problem), Qtrue);
  }
}

bool in_set(VALUE set, VALUE key) { return RTEST(rb_hash_lookup(set, key)); }

void cat_red(VALUE out, bool red) {
  if (red) cat_format(out, ", color=%s, fontcolor=%s, penwidth=2", problem_colour, problem_colour);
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
    // Two different gaps: "(null entry)" is a missing record, while shown gives "(null)" for a
    // record without a name.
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
  cat_format(label, "\nmark %s, destroy %s\n%s", binding->mark ? "set" : "none", binding->destroy ? "set" : "none",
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
  cat_format(out, "%sr%ld [label=", indent, n);
  cat_quoted(out, label);
  if (!in_set(g.listed, key)) rb_str_cat_cstr(out, ", style=\"rounded,dashed\"");
  cat_red(out, in_set(g.red_records, key));
  rb_str_cat_cstr(out, "];\n");
  const class_binding* binding = binding_of(type);
  if (binding == nullptr || !in_set(g.listed, key)) return;
  bool red = in_set(g.red_bindings, key);
  cat_format(out, "%sc%ld [shape=ellipse, label=", indent, n);
  cat_quoted(out, class_label(binding));
  cat_red(out, red);
  rb_str_cat_cstr(out, "];\n");
  cat_format(out, "%sc%ld -> r%ld [style=dotted, arrowhead=none, label=\"binds\"", indent, n, n);
  cat_red(out, red);
  rb_str_cat_cstr(out, "];\n");
}

// A table entry whose record is drawn elsewhere (another module's, or this module's listed twice): a
// dashed node that points at that record.
void cat_entry_use(ring_graph& g, long m, std::size_t i, const type_record* type, VALUE owner) {
  VALUE out = g.out;
  long n = record_number(g, type);
  unsigned long entry = static_cast<unsigned long>(i);
  cat_format(out, "    e%ld_%lu [style=\"rounded,dashed\", label=", m, entry);
  VALUE label = FIX2LONG(owner) == m ? rb_sprintf("%s\nlisted again", shown(type->name))
                                     : rb_sprintf("%s\nrecord of module %ld", shown(type->name), FIX2LONG(owner));
  cat_quoted(out, label);
  rb_str_cat_cstr(out, "];\n");
  cat_format(out, "    e%ld_%lu -> r%ld [style=dashed, color=%s, arrowhead=empty, label=\"uses\"];\n", m, entry, n,
             ring_colour);
}

// The module's table in order: its own records, and an entry node for each one that uses another record.
// Returns the records drawn, by address.
VALUE cat_module_table(ring_graph& g, long m, const module_record* module) {
  VALUE drawn_here = rb_hash_new();
  for (std::size_t i = 0; module->types && i < module->size; ++i) {
    const type_record* type = module->types[i];
    if (type == nullptr) continue;
    VALUE key = address_value(type);
    VALUE owner = owner_of(g, type);
    if (FIX2LONG(owner) == m && !in_set(drawn_here, key)) {
      rb_hash_aset(drawn_here, key, Qtrue);
      cat_record(g, type, "    ");
    } else {
      cat_entry_use(g, m, i, type, owner);
    }
  }
  return drawn_here;
}

void cat_module_cluster(ring_graph& g, long m) {
  VALUE out = g.out;
  const module_record* module = module_at(g.modules, m);
  bool red = in_set(g.red_modules, LONG2FIX(m));
  cat_format(out, "  subgraph cluster_m%ld {\n    label=", m);
  VALUE title = module_title(module, m);
  if (m == 0) rb_str_cat_cstr(title, "\n(published the anchor)");
  cat_quoted(out, title);
  cat_format(out, ";\n    color=%s;\n", red ? problem_colour : "black");
  cat_format(out, "    m%ld [shape=tab, label=", m);
  cat_quoted(out, rb_sprintf("module %ld\n%lu type%s", m, static_cast<unsigned long>(module->size),
                             module->size == 1 ? "" : "s"));
  cat_red(out, red);
  rb_str_cat_cstr(out, "];\n");
  VALUE drawn_here = cat_module_table(g, m, module);
  // Records of this module that its own table does not list, but another table or a cast link names.
  for (long n = 0; n < RARRAY_LEN(g.records); ++n) {
    const type_record* type = record_at(g, n);
    VALUE owner = owner_of(g, type);
    if (!NIL_P(owner) && FIX2LONG(owner) == m && !in_set(drawn_here, address_value(type))) {
      cat_record(g, type, "    ");
    }
  }
  rb_str_cat_cstr(out, "  }\n");
  RB_GC_GUARD(drawn_here);
}

// The next links between the drawn modules, and how the ring ends.
void cat_ring_links(ring_graph& g) {
  VALUE out = g.out;
  for (long m = 0; m + 1 < g.drawn; ++m) {
    cat_format(out, "  m%ld -> m%ld [style=bold, color=%s, label=\"next\"];\n", m, m + 1, ring_colour);
  }
  long last = g.drawn - 1;
  if (g.drawn < g.walked) {
    cat_format(out, "  more [shape=plaintext, label=");
    cat_quoted(out, rb_sprintf("%ld more modules, not drawn", g.walked - g.drawn));
    cat_format(out, "];\n  m%ld -> more [style=bold, color=%s, label=\"next\"];\n", last, ring_colour);
    return;
  }
  const module_record* module = module_at(g.modules, last);
  const module_record* head = module_at(g.modules, 0);
  if (module->next == head) {
    cat_format(out, "  m%ld -> m0 [style=bold, color=%s, label=\"next\"];\n", last, ring_colour);
  } else if (module->next == nullptr) {
    cat_format(out, "  ring_end [shape=plaintext, label=\"null\", fontcolor=%s];\n", problem_colour);
    cat_format(out, "  m%ld -> ring_end [style=bold, color=%s, label=\"next\"];\n", last, problem_colour);
  } else {
    VALUE again = rb_hash_lookup(g.module_index, address_value(module->next));
    if (!NIL_P(again)) {
      cat_format(out, "  m%ld -> m%ld [style=bold, color=%s, label=\"next\"];\n", last, FIX2LONG(again),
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
        cat_format(out, "  r%ld_link%ld [shape=plaintext, label=\"no source type\", fontcolor=%s];\n", n, count,
                   problem_colour);
        cat_format(out, "  r%ld_link%ld -> r%ld [color=%s];\n", n, count, n, problem_colour);
        continue;
      }
      long source = record_number(g, link->type);
      bool across = owner_of(g, link->type) != owner;
      cat_format(out, "  r%ld -> r%ld [label=\"%s\"", source, n, link->converter ? "converter" : "");
      if (across) rb_str_cat_cstr(out, ", style=dashed");
      if (red) {
        cat_red(out, true);
      } else if (across) {
        cat_format(out, ", color=%s", cross_colour);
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
    cat_format(out, "  p%ld [shape=note, color=%s, fontcolor=%s, label=", i, problem_colour, problem_colour);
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
    cat_format(out, "  p%ld -> ", i);
    rb_str_cat(out, RSTRING_PTR(target), RSTRING_LEN(target));
    cat_format(out, " [style=dashed, color=%s, arrowhead=none];\n", problem_colour);
  }
}

// The colours are spliced in from the constants, so the legend follows a change of them. The
// legend_ prefix keeps its nodes apart from those of the ring.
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

// The modules, records and problems of the ring as it stands; returns what the anchor gave.
anchor_view read_graph(ring_graph& g) {
  g.problems = problems_found();
  anchor_view anchor = anchor_head(rb_ary_new());
  if (anchor.head) {
    g.modules = ring_modules(anchor.head, rb_ary_new());
    g.walked = RARRAY_LEN(g.modules);
    g.drawn = g.walked < drawn_module_limit ? g.walked : drawn_module_limit;
    for (long m = 0; m < g.drawn; ++m) rb_hash_aset(g.module_index, rb_ary_entry(g.modules, m), LONG2FIX(m));
    find_owners(g);
  }
  mark_problems(g);
  return anchor;
}

// The graph's opening and its title: how many modules, how many problems.
void cat_title(ring_graph& g, const anchor_view& anchor) {
  rb_str_cat_cstr(g.out, "digraph \"runtime ring\" {\n  graph [rankdir=LR, fontname=\"Helvetica\", labelloc=t, label=");
  VALUE title;
  if (anchor.head) {
    title = rb_sprintf("runtime ring in %s: %ld module%s", contract::anchor_global, g.walked, g.walked == 1 ? "" : "s");
  } else {
    title = NIL_P(anchor.problem) ? no_ring_text() : text("no readable runtime ring");
  }
  long count = RARRAY_LEN(g.problems);
  if (count == 0) {
    rb_str_cat_cstr(title, ", no problems");
  } else {
    cat_format(title, ", %ld problem%s (%s)", count, count == 1 ? "" : "s", problem_colour);
  }
  cat_quoted(g.out, title);
  rb_str_cat_cstr(g.out,
                  "];\n  node [fontname=\"Helvetica\", fontsize=10, shape=box, style=rounded];\n"
                  "  edge [fontname=\"Helvetica\", fontsize=9];\n");
}

// The anchor global, when it holds a ring or something that should have been one.
void cat_anchor(VALUE out, const anchor_view& anchor) {
  if (!anchor.head && NIL_P(anchor.problem)) return;
  rb_str_cat_cstr(out, "  anchor [shape=cds, label=");
  const char* kind = anchor.head ? (anchor.typed ? "\ntyped data object" : "\nuntyped data object") : "";
  cat_quoted(out, rb_sprintf("%s%s", contract::anchor_global, kind));
  cat_red(out, !NIL_P(anchor.problem));
  rb_str_cat_cstr(out, "];\n");
  if (anchor.head) rb_str_cat_cstr(out, "  anchor -> m0 [label=\"names\"];\n");
}

// Cast sources that no drawn module owns stand outside the clusters.
void cat_unowned_records(ring_graph& g) {
  for (long n = 0; n < RARRAY_LEN(g.records); ++n) {
    const type_record* type = record_at(g, n);
    if (NIL_P(owner_of(g, type))) cat_record(g, type, "  ");
  }
}

// The tracking table, when there is one or a problem concerns it.
void cat_trackings(ring_graph& g) {
  VALUE hash = trackings_hash(Qnil);
  bool red = false;
  for (long i = 0; i < RARRAY_LEN(g.problems); ++i) red |= problem_subject(rb_ary_entry(g.problems, i)) == on_trackings;
  if (NIL_P(hash) && !red) return;
  rb_str_cat_cstr(g.out, "  trackings [shape=cylinder, label=");
  VALUE label = rb_sprintf("%s %s", contract::runtime_module, contract::trackings_ivar);
  if (!NIL_P(hash)) {
    cat_format(label, "\n%ld entr%s", static_cast<long>(RHASH_SIZE(hash)), RHASH_SIZE(hash) == 1 ? "y" : "ies");
  }
  cat_quoted(g.out, label);
  cat_red(g.out, red);
  rb_str_cat_cstr(g.out, "];\n");
}

}  // namespace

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
  anchor_view anchor = read_graph(g);
  cat_title(g, anchor);
  cat_anchor(g.out, anchor);
  for (long m = 0; m < g.drawn; ++m) cat_module_cluster(g, m);
  cat_unowned_records(g);
  if (g.drawn > 0) cat_ring_links(g);
  cat_cast_links(g);
  cat_trackings(g);
  cat_problems(g);
  cat_legend(g.out);
  rb_str_cat_cstr(g.out, "}\n");
  return g.out;
}

}  // namespace ring_inspector
