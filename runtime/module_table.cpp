// This module's type table and its place in the ring published through the anchor global.
#include <cstring>

#include "runtime/module_table.h"

#include "runtime/object_bridge.h"
#include "runtime/quiet_read.h"

namespace {

using contract::anchor_global;

// The anchor object; the read-only global is bound to this address.
VALUE anchor = Qnil;

bool ring_has_others() { return this_module.next != &this_module; }

// Inserts this module after the published head unless it is in the ring already.
// Returns false when it was there.
bool join_ring(module_record* head) {
  module_record* module = head;
  do {
    if (module == &this_module) return false;
    module = module->next;
  } while (module != head);
  this_module.next = head->next;
  head->next = &this_module;
  return true;
}

void push_front(type_record* type, cast_link* link) {
  if (type->casts) {
    type->casts->prev = link;
    link->next = type->casts;
  }
  type->casts = link;
}

// Points this module's links at the records in use and adds the new ones to type's list.
void link_casts(type_record* type, type_record* own, cast_link* links) {
  for (cast_link* link = links; link->type; ++link) {
    type_record* other = nullptr;
    if (ring_has_others()) other = find_type_by_mangled_name(this_module.next, &this_module, link->type->name);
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
type_record* choose_record(type_record* own) {
  type_record* found = nullptr;
  if (ring_has_others()) found = find_type_by_mangled_name(this_module.next, &this_module, own->name);
  if (found == nullptr) return own;
  if (own->binding) found->binding = own->binding;
  return found;
}

}  // namespace

module_record* fetch_shared_module() {
  VALUE value = quiet_global_get(anchor_global);
  if (NIL_P(value)) return nullptr;
  // Ruby's own check refuses typed data when asked for T_DATA, and an anchor may be of either mode.
  if (!RB_TYPE_P(value, T_DATA)) rb_check_type(value, T_DATA);
  // Any other data object (a Time, say) holds no module record: reading it as one would crash.
  module_record* head = nullptr;
  if (std::strcmp(rb_obj_classname(value), contract::anchor_class) == 0) head = data_object_anchor_record(value);
  if (head == nullptr) {
    rb_raise(rb_eTypeError, "wrong argument type %s (expected %s)", rb_obj_classname(value), contract::anchor_class);
  }
  return head;
}

void publish_shared_module(module_record* module) {
  VALUE klass = rb_define_class(contract::anchor_class, rb_cObject);
  // Without this, Ruby 3.2+ warns when the first data object of the class is made.
  rb_undef_alloc_func(klass);
  rb_gc_register_address(&anchor);
  anchor = data_object_anchor(klass, module);
  rb_define_readonly_variable(anchor_global, &anchor);
}

void init_type_module() {
  bool first_time = this_module.next == nullptr;
  if (first_time) {
    this_module.initial_types = initial_type_table;
    this_module.initial_casts = initial_cast_table;
    this_module.next = &this_module;
  }
  module_record* head = fetch_shared_module();
  if (head == nullptr) {
    publish_shared_module(&this_module);
  } else if (!join_ring(head)) {
    return;
  }
  if (!first_time) return;
  for (std::size_t i = 0; i < this_module.size; ++i) {
    type_record* own = this_module.initial_types[i];
    type_record* type = choose_record(own);
    link_casts(type, own, this_module.initial_casts[i]);
    this_module.types[i] = type;
  }
  this_module.types[this_module.size] = nullptr;
}
