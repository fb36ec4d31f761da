// Type records shared with every module of the same runtime conventions, and the operations on them.
#ifndef VELQUIN_RUNTIME_TYPE_REGISTRY_H
#define VELQUIN_RUNTIME_TYPE_REGISTRY_H

#include <cstddef>

#include "runtime/ruby_api.h"

struct cast_link;
struct class_binding;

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
  type_record** types;         // size entries sorted by strcmp on name, then null
  std::size_t size;            // number of entries
  module_record* next;         // next module of the ring; null before initialisation
  type_record** initial_types; // the module's own records, in table order
  cast_link** initial_casts;   // the module's own cast arrays, in table order
  void* reserved_ptr;          // always null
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

// The layouts are read by separately built modules: keep them pinned.
static_assert(sizeof(void*) == sizeof(VALUE), "VALUE must be pointer-sized");
static_assert(offsetof(type_record, name) == 0 * sizeof(void*), "type_record layout");
static_assert(offsetof(type_record, readable_name) == 1 * sizeof(void*), "type_record layout");
static_assert(offsetof(type_record, reserved_hook) == 2 * sizeof(void*), "type_record layout");
static_assert(offsetof(type_record, casts) == 3 * sizeof(void*), "type_record layout");
static_assert(offsetof(type_record, binding) == 4 * sizeof(void*), "type_record layout");
static_assert(offsetof(type_record, reserved_flag) == 5 * sizeof(void*), "type_record layout");
static_assert(sizeof(type_record) == 6 * sizeof(void*), "type_record layout");
static_assert(offsetof(cast_link, type) == 0 * sizeof(void*), "cast_link layout");
static_assert(offsetof(cast_link, converter) == 1 * sizeof(void*), "cast_link layout");
static_assert(offsetof(cast_link, next) == 2 * sizeof(void*), "cast_link layout");
static_assert(offsetof(cast_link, prev) == 3 * sizeof(void*), "cast_link layout");
static_assert(sizeof(cast_link) == 4 * sizeof(void*), "cast_link layout");
static_assert(offsetof(module_record, types) == 0 * sizeof(void*), "module_record layout");
static_assert(offsetof(module_record, size) == 1 * sizeof(void*), "module_record layout");
static_assert(offsetof(module_record, next) == 2 * sizeof(void*), "module_record layout");
static_assert(offsetof(module_record, initial_types) == 3 * sizeof(void*), "module_record layout");
static_assert(offsetof(module_record, initial_casts) == 4 * sizeof(void*), "module_record layout");
static_assert(offsetof(module_record, reserved_ptr) == 5 * sizeof(void*), "module_record layout");
static_assert(sizeof(module_record) == 6 * sizeof(void*), "module_record layout");
static_assert(offsetof(class_binding, ruby_class) == 0 * sizeof(void*), "class_binding layout");
static_assert(offsetof(class_binding, reserved_value) == 1 * sizeof(void*), "class_binding layout");
static_assert(offsetof(class_binding, mark) == 2 * sizeof(void*), "class_binding layout");
static_assert(offsetof(class_binding, destroy) == 3 * sizeof(void*), "class_binding layout");
static_assert(offsetof(class_binding, track_objects) == 4 * sizeof(void*), "class_binding layout");
static_assert(sizeof(class_binding) == 5 * sizeof(void*), "class_binding layout");

// Record operations; none of them allocates or raises.
cast_link* type_check(const char* name, type_record* type);
void* type_cast(cast_link* link, void* ptr, int* out_flag);
void bind_type_to_class(type_record* type, class_binding* binding);
type_record* find_type_by_mangled_name(module_record* start, module_record* end, const char* name);
type_record* find_type(module_record* start, module_record* end, const char* name);
bool readable_name_matches(const char* readable_name, const char* name);
int compare_type_names(const char* f1, const char* l1, const char* f2, const char* l2);

// The module table of the extension that links this runtime; each extension defines these.
extern module_record this_module;
extern type_record* initial_type_table[];
extern cast_link* initial_cast_table[];

// Ring membership (may raise the interpreter's TypeError for a foreign anchor).
module_record* fetch_shared_module();
void publish_shared_module(module_record* module);
void init_type_module();

#endif
