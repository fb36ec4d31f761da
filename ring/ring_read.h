// Reading the ring for the inspector: the anchor, the modules along the walk the load uses, the problems
// the records show, and how values appear in the sentences and the graph's texts.
#ifndef VELQUIN_RING_RING_READ_H
#define VELQUIN_RING_RING_READ_H

#include "runtime/type_registry.h"

namespace ring_inspector {

// Cast lists are read this far at most: a broken record must not keep the inspector in a loop.
constexpr long link_limit = 10000;

VALUE address_value(const void* p);
unsigned long address_bits(const void* p);
const char* shown(const char* name);
VALUE text(const char* chars);
// "no runtime ring is published in" the anchor global.
VALUE no_ring_text();

// Appends printf's formatting of the arguments (C conversions only) through a line buffer: the text grows
// by doubling, where rb_str_catf resizes it to the exact length at every line.
void cat_format(VALUE out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Append a String's bytes, and a value's inspection as bytes, so no encoding mismatch can raise.
void cat_bytes(VALUE out, VALUE str);
void cat_inspect(VALUE out, VALUE value);
// Appends a String with every "0x" and its hex digits shown as "0x...".
void cat_value_without_addresses(VALUE out, VALUE str);
bool is_class_value(VALUE v);
// What a non-class binding VALUE is, without calling into an object that may be internal; the graph's
// version leaves the addresses out.
void cat_non_class(VALUE out, VALUE v, bool with_addresses);

// What a problem concerns, so the graph can draw it at that element.
enum subject { on_anchor, on_ring, on_module, on_type, on_binding, on_trackings };

// A problem is [sentence of check, address-free text of the graph, subject, key, link]: key is the module's
// position in the ring or the record's address, link the address of the cast link at fault.
VALUE problem_sentence(VALUE problem);
VALUE problem_graph_text(VALUE problem);
subject problem_subject(VALUE problem);
VALUE problem_key(VALUE problem);
VALUE problem_link(VALUE problem);
VALUE problem_sentences(VALUE problems);

// How the anchor was found: its module, whether it is typed data, and the problem with it (else Qnil).
struct anchor_view {
  module_record* head;
  bool typed;
  VALUE problem;
};

// The published head module, or null. A foreign anchor value is a problem of its own.
anchor_view anchor_head(VALUE problems);
// The modules of the ring from head, as addresses in an Array; a ring that does not close is a problem.
VALUE ring_modules(module_record* head, VALUE problems);
module_record* module_at(VALUE modules, long i);
// SWIG's @__trackings__ Hash when some module made it, else nil; a value that is no Hash is a problem
// (when problems is not nil).
VALUE trackings_hash(VALUE problems);
// Everything check reports, in the order found.
VALUE problems_found();

}  // namespace ring_inspector

#endif
