// The load steps every extension module of these conventions runs before defining its classes, and the
// one list through which a module names its classes and types.
#ifndef VELQUIN_RUNTIME_RUNTIME_INIT_H
#define VELQUIN_RUNTIME_RUNTIME_INIT_H

#include <array>
#include <cstddef>

#include "runtime/bound_class.h"
#include "runtime/type_table.h"

// What a module brings, laid out: its Ruby module name, its type table (defs in table order, the storage
// the records are built in) and its classes with the table index of each one's type.
struct module_def {
  const char* ruby_name;
  const type_def* types;
  std::size_t type_count;
  const cast_def* casts;
  std::size_t cast_count;
  type_record* records;
  cast_link* links;
  type_record** table;  // type_count + 1 entries
  type_record** initial_types;
  cast_link** initial_casts;
  const class_def* const* classes;
  const std::size_t* class_types;
  std::size_t class_count;
  // The module's own definitions after its classes (a VERSION constant, say), or null: run inside the
  // load, so that a hook's exception kept from earlier calls cannot skip them.
  void (*finish)(VALUE module);
};

// SWIG, the extension's module, the type table and the ring, the pointer classes, tracking, and then each
// class. Returns the extension's module.
VALUE runtime_init(const module_def& def);

// The parts of a module's list: the C++ types of its bound classes (each with native_type<T>::ruby_class),
// the pointer types it uses beside them, and casts between them.
template <class... T>
struct classes {};
template <class... T>
struct pointer_types {};
template <class... C>
struct casts {};
// Source pointers are accepted where Owner is expected, adjusted by Converter (null: unchanged).
template <class Owner, class Source, cast_converter Converter = nullptr>
struct cast {};

template <class Classes, class Pointers = pointer_types<>, class Casts = casts<>>
struct module_list;

// A module's classes and extra types, each named once in any order: the table, its indices and the
// storage follow from them.
template <class... C, class... P, class... X>
struct module_list<classes<C...>, pointer_types<P...>, casts<X...>> {
  using table = type_table<C..., P...>;

  template <class Owner, class Source, cast_converter Converter>
  static constexpr cast_def cast_of(cast<Owner, Source, Converter>*) {
    static_assert(table::template index<Owner> < table::count && table::template index<Source> < table::count,
                  "a cast names a type the module does not list");
    return {table::template index<Owner>, table::template index<Source>, Converter};
  }

  static constexpr std::array<cast_def, sizeof...(X)> cast_defs = {{cast_of(static_cast<X*>(nullptr))...}};
  static constexpr std::array<const class_def*, sizeof...(C)> class_defs = {{&native_type<C>::ruby_class...}};
  static constexpr std::array<std::size_t, sizeof...(C)> class_types = {{table::template index<C>...}};
  static inline type_storage<table::count, sizeof...(X)> storage;

  // The record in use for T once the module is loaded.
  template <class T>
  static type_record* type() {
    return storage.table[table::template index<T>];
  }

  static VALUE init(const char* ruby_name, void (*finish)(VALUE module) = nullptr) {
    return runtime_init({ruby_name, table::defs.data(), table::count, cast_defs.data(), cast_defs.size(),
                         storage.records, storage.links, storage.table, storage.initial_types, storage.initial_casts,
                         class_defs.data(), class_types.data(), class_defs.size(), finish});
  }
};

#endif
