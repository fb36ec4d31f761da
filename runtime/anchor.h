// Telling the runtime's anchor from any other value of the anchor global. The load and the ring
// inspector both decide with this one function: only an anchor it accepts is read as a module record.
#ifndef VELQUIN_RUNTIME_ANCHOR_H
#define VELQUIN_RUNTIME_ANCHOR_H

#include <cstring>

#include "runtime/type_registry.h"

// Whether a typed data object keeps its data in itself. Ruby 3.3 brought embedded typed objects; its
// RTYPEDDATA_EMBEDDED_P is an inline function, which #ifdef cannot see, and the flag macro beside it
// need not stay a macro. So the test goes by version: an interpreter from 3.3 on that lacks the
// function fails to build here, rather than having its embedded objects read as module records.
#if RUBY_API_VERSION_MAJOR > 3 || (RUBY_API_VERSION_MAJOR == 3 && RUBY_API_VERSION_MINOR >= 3)
inline bool typed_data_embedded(VALUE object) { return RTYPEDDATA_EMBEDDED_P(object); }
#else
inline bool typed_data_embedded(VALUE) { return false; }
#endif

enum anchor_fault {
  ANCHOR_SOUND,      // the runtime's anchor: head is its module record (null if it holds none)
  ANCHOR_NOT_DATA,   // not a data object at all
  ANCHOR_FOREIGN,    // a data object of another class, whatever that class is called
  ANCHOR_TYPE_NAME,  // a typed object of the anchor class whose type is not the anchor's
  ANCHOR_EMBEDDED,   // a typed object that keeps its data in itself: no module record
};

struct anchor_reading {
  anchor_fault fault;
  bool typed;
  module_record* head;
};

// The top-level class of the anchor, or nil before any module defined it. The class is checked by
// identity, not by name: from Ruby 3.3 any anonymous class can carry the name as a temporary one, but
// no Ruby code can set or remove a constant of this lowercase name, so the constant is a module's own.
inline VALUE runtime_anchor_class() {
  ID id = rb_intern(contract::anchor_class);
  if (!rb_const_defined_at(rb_cObject, id)) return Qnil;
  return rb_const_get_at(rb_cObject, id);
}

// What value is. Nothing behind it is read unless it is the runtime's anchor, and then only its data
// pointer.
inline anchor_reading read_anchor(VALUE value) {
  anchor_reading reading = {ANCHOR_NOT_DATA, false, nullptr};
  if (RB_SPECIAL_CONST_P(value) || RB_BUILTIN_TYPE(value) != T_DATA) return reading;
  reading.typed = RTYPEDDATA_P(value);
  // rb_obj_class passes over a singleton class that Ruby code may have given the anchor.
  VALUE klass = runtime_anchor_class();
  if (NIL_P(klass) || rb_obj_class(value) != klass) {
    reading.fault = ANCHOR_FOREIGN;
    return reading;
  }
  if (reading.typed) {
    const char* name = RTYPEDDATA_TYPE(value)->wrap_struct_name;
    if (name == nullptr || std::strcmp(name, contract::anchor_class) != 0) {
      reading.fault = ANCHOR_TYPE_NAME;
      return reading;
    }
    if (typed_data_embedded(value)) {
      reading.fault = ANCHOR_EMBEDDED;
      return reading;
    }
  }
  reading.fault = ANCHOR_SOUND;
  // Either kind keeps the pointer of an object that is not embedded in the same word.
  reading.head = static_cast<module_record*>(reading.typed ? RTYPEDDATA_DATA(value) : DATA_PTR(value));
  return reading;
}

#endif
