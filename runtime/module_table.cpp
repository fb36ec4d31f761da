// This module's type table and its place in the ring published through the anchor global.
#include "runtime/module_table.h"

#include <cstdint>
#include <cstring>

#include "runtime/anchor.h"
#include "runtime/data_object.h"
#include "runtime/load_hooks.h"
#include "runtime/quiet_read.h"
#include "runtime/ring_index.h"
#include "runtime/ring_walk.h"
#include "runtime/runtime_module.h"

namespace {

using contract::anchor_global;

// The anchor object; the read-only global is bound to this address.
VALUE anchor = Qnil;

bool ring_has_others(const module_record* module) { return module->next != module; }

// Set once the table is complete: only then may a later load return early.
bool table_filled = false;
bool anchor_registered = false;

// Why a published ring cannot be joined, in the words of the ring inspector.
VALUE broken_ring_text(const ring_walk& walk, const module_record* head) {
  VALUE text = rb_sprintf("cannot join the broken runtime ring in %s: ", anchor_global);
  auto bits = [](const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); };
  switch (walk.shape) {
    case RING_NO_HEAD: rb_str_cat_cstr(text, "the anchor holds no module record"); break;
    case RING_OPEN: rb_str_catf(text, "module 0x%lx: next is null, the ring is not closed", bits(walk.last)); break;
    case RING_LOOP:
      rb_str_catf(text, "module 0x%lx: next is module 0x%lx again, the ring never returns to 0x%lx", bits(walk.last),
                  bits(walk.repeated), bits(head));
      break;
    default:
      rb_str_catf(text, "the ring does not close within %lu modules", static_cast<unsigned long>(walk.modules));
      break;
  }
  return text;
}

// "an" before a name that starts with a vowel letter, else "a".
const char* article(const char* word) { return word[0] && std::strchr("AEIOUaeiou", word[0]) ? "an" : "a"; }

// Only the runtime's anchor holds a module record; anything else in the global is refused unread.
[[noreturn]] void raise_not_the_anchor(VALUE value, const anchor_reading& anchor) {
  const char* klass = rb_obj_classname(value);
  VALUE text = rb_sprintf("%s holds ", anchor_global);
  switch (anchor.fault) {
    case ANCHOR_FOREIGN:
      if (std::strcmp(klass, contract::anchor_class) == 0) {
        rb_str_catf(text, "an object of another class named %s", klass);
      } else {
        rb_str_catf(text, "%s %s", article(klass), klass);
      }
      break;
    case ANCHOR_TYPE_NAME:
      rb_str_catf(text, "a typed %s object whose type is not %s", klass, contract::anchor_class);
      break;
    case ANCHOR_EMBEDDED: rb_str_catf(text, "an embedded typed %s object", klass); break;
    default: rb_str_catf(text, "a %s object without a module record", klass); break;
  }
  rb_str_catf(text, ", not the runtime's anchor (an object of the top-level %s class)", contract::anchor_class);
  rb_exc_raise(rb_exc_new_str(rb_eTypeError, text));
}

// SWIG's hidden record of the anchor that a module of the convention published or joined: the second
// place that says a ring exists, for when the global no longer shows it (aliased to another global, or
// rebound by a module that publishes without looking). Only native code can write an instance variable
// whose name has no '@'; its name is the anchor class's, which the interpreter holds interned already.
// Cached at the first load, on the main Ractor.
ID anchor_record_id() {
  static ID id = 0;
  if (id == 0) id = rb_intern(contract::anchor_record_ivar);
  return id;
}

// The anchor class, found without running Ruby code: a constant of Object that only C code defines,
// since its lowercase name is no constant name to Ruby (remove_const and const_set refuse it). Qnil
// before any module defined it.
VALUE defined_anchor_class() {
  ID id = rb_intern(contract::anchor_class);
  if (!rb_const_defined_at(rb_cObject, id)) return Qnil;
  VALUE klass = rb_const_get_at(rb_cObject, id);
  return RB_TYPE_P(klass, T_CLASS) ? klass : Qnil;
}

// The recorded anchor, or Qnil: SWIG's record, else the one on the anchor class, which survives a SWIG
// that Ruby code removed (the next load makes a new one) or froze before the ring was published. A
// record that is not the runtime's anchor counts as none, and is overwritten by the next load.
VALUE recorded_anchor() {
  VALUE recorded = rb_ivar_get(runtime_module(), anchor_record_id());
  if (!NIL_P(recorded) && read_anchor(recorded).fault == ANCHOR_SOUND) return recorded;
  VALUE klass = defined_anchor_class();
  if (NIL_P(klass)) return Qnil;
  recorded = rb_ivar_get(klass, anchor_record_id());
  return !NIL_P(recorded) && read_anchor(recorded).fault == ANCHOR_SOUND ? recorded : Qnil;
}

// Stored in both places, each unless Ruby froze it (or it holds the anchor already).
void record_anchor(VALUE value) {
  VALUE holders[] = {runtime_module(), rb_obj_class(value)};
  for (VALUE holder : holders) {
    if (!RB_OBJ_FROZEN(holder) && rb_ivar_get(holder, anchor_record_id()) != value) {
      rb_ivar_set(holder, anchor_record_id(), value);
    }
  }
}

// The global holds something else than the anchor recorded: a load that published or joined now would
// split the modules into two rings.
[[noreturn]] void raise_not_the_recorded_anchor(VALUE value) {
  VALUE text = rb_sprintf(
      "%s holds %s, not the runtime's anchor, which was published before (the global has been "
      "aliased or rebound since; a second ring would split the modules)",
      anchor_global, NIL_P(value) ? "nil" : "another swig_runtime_data object");
  rb_exc_raise(rb_exc_new_str(rb_eTypeError, text));
}

// What the global shows, checked against the record: the published head (null when none is), and the
// anchor object that holds it.
struct published_ring {
  module_record* head;
  VALUE anchor;
};

// Raises for anything in the global but the runtime's anchor, and for any anchor but the recorded one.
// A read that is not quiet is for when $VERBOSE is not true, where reading an unset global cannot warn.
published_ring read_published(bool quiet = true) {
  VALUE value = quiet ? quiet_global_get(anchor_global) : rb_gv_get(anchor_global);
  VALUE recorded = recorded_anchor();
  bool has_record = !NIL_P(recorded);
  if (NIL_P(value)) {
    if (has_record) raise_not_the_recorded_anchor(value);
    return {nullptr, value};
  }
  anchor_reading anchor = read_anchor(value);
  if (anchor.fault == ANCHOR_NOT_DATA) rb_check_type(value, T_DATA);
  if (anchor.fault != ANCHOR_SOUND || anchor.head == nullptr) raise_not_the_anchor(value, anchor);
  if (has_record && value != recorded) raise_not_the_recorded_anchor(value);
  return {anchor.head, value};
}

VALUE define_anchor_class() {
  VALUE klass = hooked_define_class(rb_cObject, rb_intern(contract::anchor_class), rb_cObject);
  // Without this, Ruby 3.2+ warns when the first data object of the class is made.
  rb_undef_alloc_func(klass);
  return klass;
}

// Publishes module behind a new anchor of klass. Runs no Ruby code.
VALUE publish_anchor(module_record* module, VALUE klass) {
  if (!anchor_registered) {
    rb_gc_register_address(&anchor);
    anchor_registered = true;
  }
  anchor = data_object_anchor(klass, module);
  rb_define_readonly_variable(anchor_global, &anchor);
  return anchor;
}

// Inserts this module after the published head unless it is in the ring already. Every record is
// read before anything is written, so a broken ring is refused untouched.
void join_ring(module_record* module, module_record* head) {
  ring_walk walk = walk_ring(head, module);
  if (walk.shape != RING_CLOSED) rb_exc_raise(rb_exc_new_str(rb_eTypeError, broken_ring_text(walk, head)));
  if (walk.has_member) return;
  module->next = head->next;
  head->next = module;
}

void push_front(type_record* type, cast_link* link) {
  if (type->casts) {
    type->casts->prev = link;
    link->next = type->casts;
  }
  type->casts = link;
}

// Points this module's links at the records in use and adds the new ones to type's list.
void link_casts(module_record* module, type_record* type, type_record* own, cast_link* links) {
  for (cast_link* link = links; link->type; ++link) {
    type_record* other = nullptr;
    if (ring_has_others(module)) other = find_type_by_mangled_name(module->next, module, link->type->name);
    if (other && type == own) {
      link->type = other;
      other = nullptr;
    } else if (other && type_check(other->name, type) == nullptr) {
      other = nullptr;
    }
    if (other == nullptr) push_front(type, link);
  }
}

// The record in use for one of this module's own types.
type_record* choose_record(module_record* module, type_record* own) {
  type_record* found = nullptr;
  if (ring_has_others(module)) found = find_type_by_mangled_name(module->next, module, own->name);
  if (found == nullptr) return own;
  if (own->binding) found->binding = own->binding;
  return found;
}

}  // namespace

module_record* fetch_shared_module() { return read_published().head; }

void init_type_module(module_record* module) {
  if (table_filled) return;
  // Everything that can raise (reading the anchor, publishing it, refusing a broken ring) comes before
  // the first write to a record; from the ring link to the full table nothing calls the interpreter.
  // A load that failed earlier (a Timeout, a raising inherited hook) so leaves no half-built table.
  published_ring found = read_published();
  VALUE klass = Qnil;
  if (found.head == nullptr) {
    // Defining the anchor's class runs Ruby code (inherited, and const_added from 3.2), which may load
    // another module of the convention: that one publishes, and this one then joins its ring. Once the
    // class exists, publishing runs none, so no other load can come between this read and the anchor.
    klass = define_anchor_class();
    found = read_published(RTEST(ruby_verbose));
  }
  if (found.head == nullptr) {
    found.anchor = publish_anchor(module, klass);
    module->next = module;
  } else {
    join_ring(module, found.head);
  }
  for (std::size_t i = 0; i < module->size; ++i) {
    type_record* own = module->initial_types[i];
    type_record* type = choose_record(module, own);
    link_casts(module, type, own, module->initial_casts[i]);
    module->types[i] = type;
  }
  module->types[module->size] = nullptr;
  table_filled = true;
  ring_index_joined(found.head ? found.head : module);
  // Kept once the table is complete, where it can no longer leave a half-joined module behind.
  record_anchor(found.anchor);
}
