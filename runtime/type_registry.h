// Type records shared with every module of the same runtime conventions, and the operations on them.
#ifndef VELQUIN_RUNTIME_TYPE_REGISTRY_H
#define VELQUIN_RUNTIME_TYPE_REGISTRY_H

#include <cstddef>
#include <initializer_list>

#include "runtime/ruby_api.h"

struct cast_link;
struct class_binding;

// Who writes what. Every module of these conventions in one interpreter shares these records;
// each module's own records are static data that others may point at for the life of the process.
// - type_record.casts and the links' next/prev: written at load by the module that joins (it pushes
//   its links onto lists, possibly another module's), and reordered by every successful cast check
//   (move-to-front), by whichever module checks. Both happen on the interpreter's main thread.
// - cast_link.type: set at load by the module that owns the link, pointing at the record in use.
// - type_record.binding: written at load by bind_type_to_class and by a joining module that brings
//   a binding for a type already published; a later module's binding replaces an earlier one's.
// - module_record.next: written at load, once by the joining module for itself and once for the
//   head it joins after. types/size/initial_*: written by the owning module only, at load.
// - class_binding: written by its owning module only, at load; others read it through a record.
// Nothing is ever unlinked or freed.

// Describes one native pointer type. Other modules read and write these in place.
struct type_record {
  const char* name;           // mangled name, the unique key: "_p_TestIF"
  const char* readable_name;  // "TestIF *"; alternatives separated by "|"
  void* reserved_hook;        // null here; owned by the conventions, never touched
  cast_link* casts;           // types accepted where this one is expected, most recent first
  void* binding;              // class_binding* of the wrapping Ruby class, or null
  int reserved_flag;          // 0 here; never touched
};

typedef void* (*cast_converter)(void* ptr, int* out_flag);

// One accepted source type of an owning type; static arrays ended by an all-null link.
struct cast_link {
  type_record* type;         // source type
  cast_converter converter;  // adjusts a source pointer; null keeps it unchanged
  cast_link* next;           // next link of the owning type's list
  cast_link* prev;           // previous link of the owning type's list
};

// One module's type table and its place in the ring of modules.
struct module_record {
  type_record** types;          // size entries sorted by strcmp on name, then null
  std::size_t size;             // number of entries
  module_record* next;          // next module of the ring; null before initialisation
  type_record** initial_types;  // the module's own records, in table order
  cast_link** initial_casts;    // the module's own cast arrays, in table order
  void* reserved_ptr;           // always null
};

typedef void (*data_func)(void*);

// The Ruby class that wraps pointers of a type, and how its objects are marked and freed.
struct class_binding {
  VALUE ruby_class;      // class of the wrapping objects
  VALUE reserved_value;  // never set; stays 0
  data_func mark;        // GC mark function for the wrapped pointer, or null
  data_func destroy;     // releases an owned pointer, or null
  int track_objects;     // nonzero: one Ruby object per native pointer through the tracking hash
};

// The layouts are read by separately built modules: keep them pinned. Each record is its fields, one
// pointer-sized word each, in the order given, and nothing else.
static_assert(sizeof(void*) == sizeof(VALUE), "VALUE must be pointer-sized");
constexpr bool word_layout(std::initializer_list<std::size_t> offsets, std::size_t size) {
  std::size_t word = 0;
  for (std::size_t offset : offsets) {
    if (offset != word * sizeof(void*)) return false;
    ++word;
  }
  return size == word * sizeof(void*);
}
static_assert(word_layout({offsetof(type_record, name), offsetof(type_record, readable_name),
                           offsetof(type_record, reserved_hook), offsetof(type_record, casts),
                           offsetof(type_record, binding), offsetof(type_record, reserved_flag)},
                          sizeof(type_record)),
              "type_record layout");
static_assert(word_layout({offsetof(cast_link, type), offsetof(cast_link, converter), offsetof(cast_link, next),
                           offsetof(cast_link, prev)},
                          sizeof(cast_link)),
              "cast_link layout");
static_assert(word_layout({offsetof(module_record, types), offsetof(module_record, size), offsetof(module_record, next),
                           offsetof(module_record, initial_types), offsetof(module_record, initial_casts),
                           offsetof(module_record, reserved_ptr)},
                          sizeof(module_record)),
              "module_record layout");
static_assert(word_layout({offsetof(class_binding, ruby_class), offsetof(class_binding, reserved_value),
                           offsetof(class_binding, mark), offsetof(class_binding, destroy),
                           offsetof(class_binding, track_objects)},
                          sizeof(class_binding)),
              "class_binding layout");

// The binding a record holds, typed: the one place the void* field is cast.
inline class_binding* binding_of(const type_record* type) { return static_cast<class_binding*>(type->binding); }

// Ruby-visible names through which separately built modules find each other's state.
namespace contract {
constexpr char anchor_global[] = "$swig_runtime_data_type_pointer4";  // read-only; holds the anchor object
constexpr char anchor_class[] = "swig_runtime_data";  // class of the anchor; its data pointer is the head module
constexpr char runtime_module[] = "SWIG";             // shared module of the pointer classes
constexpr char pointer_class[] = "Pointer";           // SWIG::Pointer, superclass of every pointer class
constexpr char pointer_class_prefix[] = "TYPE";       // SWIG::TYPE<mangled name>
constexpr char trackings_ivar[] = "@__trackings__";   // SWIG's Hash: pointer key => object key
// Hidden from Ruby (no '@'): SWIG's ObjectSpace::WeakMap from map key to tracked wrapper, and on each
// tracked wrapper the Hash value its tracker wrote for it.
constexpr char tracked_map_ivar[] = "__trackings__";
constexpr char tracked_as_ivar[] = "__tracked_as__";
// Hidden as well: SWIG's record of the anchor published first, which a load compares with the global's.
constexpr char anchor_record_ivar[] = "swig_runtime_data";
constexpr char type_tag_ivar[] = "@__swigtype__";  // every wrapper's mangled type name, a String
}  // namespace contract

// Record operations; none of them allocates or raises.
cast_link* type_check(const char* name, type_record* type);
void* type_cast(cast_link* link, void* ptr, int* out_flag);
void bind_type_to_class(type_record* type, class_binding* binding);
// How many bindings this module has written (bind_type_to_class counts each record it binds, and
// note_binding_write any other write): what tells the ring index to read the ring again.
unsigned long binding_writes();
void note_binding_write();
type_record* find_type_by_mangled_name(module_record* start, module_record* end, const char* name);
type_record* find_type(module_record* start, module_record* end, const char* name);
bool readable_name_matches(const char* readable_name, const char* name);
int compare_type_names(const char* f1, const char* l1, const char* f2, const char* l2);

// The module record of the extension that links this runtime, the runtime's own: runtime_init fills it
// from the table the extension passes (runtime/runtime_init.h) and joins it to the ring. Wrappers carry
// its address as their marker.
module_record* own_module();

#endif
