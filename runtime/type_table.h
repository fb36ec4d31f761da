// A module's own type records, derived from the C++ types it names: each type names itself once, through
// native_type<T>, and the table's order and indices follow from those names at compile time.
#ifndef VELQUIN_RUNTIME_TYPE_TABLE_H
#define VELQUIN_RUNTIME_TYPE_TABLE_H

#include <array>
#include <cstddef>

#include "runtime/type_registry.h"

// The registry of native types, keyed by C++ type: a specialisation per type gives its mangled name
// (the unique key, "_p_TestIF") and its readable name ("TestIF *"; alternatives separated by "|").
// A bound class's specialisation also declares `static const class_def ruby_class` (runtime/call.h).
template <class T>
struct native_type;

// The runtime's own type: the texts that char const * arguments accept.
template <>
struct native_type<char> {
  static constexpr char name[] = "_p_char";
  static constexpr char readable_name[] = "char *";
};

// One entry of a module's table, in the table's order.
struct type_def {
  const char* name;
  const char* readable_name;
};

// A source type accepted for an owner beyond its identity link, with the converter that adjusts it.
struct cast_def {
  std::size_t owner;
  std::size_t source;
  cast_converter converter;
};

// strcmp's order (bytes compared unsigned), usable in constant expressions.
constexpr int compare_names(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// The definitions of the types T..., sorted by mangled name (the binary search over a module's table relies
// on it): listing the types in any order gives the same table.
template <class... T>
constexpr std::array<type_def, sizeof...(T)> sorted_type_defs() {
  std::array<type_def, sizeof...(T)> defs = {{{native_type<T>::name, native_type<T>::readable_name}...}};
  for (std::size_t i = 1; i < defs.size(); ++i) {
    for (std::size_t j = i; j > 0 && compare_names(defs[j - 1].name, defs[j].name) > 0; --j) {
      type_def moved = defs[j];
      defs[j] = defs[j - 1];
      defs[j - 1] = moved;
    }
  }
  return defs;
}

template <std::size_t N>
constexpr bool names_distinct(const std::array<type_def, N>& defs) {
  for (std::size_t i = 1; i < N; ++i) {
    if (compare_names(defs[i - 1].name, defs[i].name) == 0) return false;
  }
  return true;
}

// Position of a name in a sorted table; N when it is not there.
template <std::size_t N>
constexpr std::size_t index_of_name(const std::array<type_def, N>& defs, const char* name) {
  std::size_t i = 0;
  while (i < N && compare_names(defs[i].name, name) != 0) ++i;
  return i;
}

// The table of the types T..., with each type's index found by its name.
template <class... T>
struct type_table {
  static constexpr std::size_t count = sizeof...(T);
  static constexpr std::array<type_def, count> defs = sorted_type_defs<T...>();
  static_assert(names_distinct(defs), "two types of the module have the same mangled name");

  template <class U>
  static constexpr std::size_t index = index_of_name(defs, native_type<U>::name);
};

// Static storage for N types with Extra casts: records, cast arrays (identity link first, then the extra
// links of that owner in list order, then the all-null end), the table the module record points at, and
// the module's own records and cast arrays in table order.
template <std::size_t N, std::size_t Extra = 0>
struct type_storage {
  type_record records[N];
  cast_link links[2 * N + Extra];
  type_record* table[N + 1];  // module_record.types: filled when the module joins the ring
  type_record* initial_types[N];
  cast_link* initial_casts[N];
};

// Fills records, links and the two initial tables from the lists. Runs once, before the module joins the
// ring: afterwards other modules may hold these links in their lists.
void build_type_tables(const type_def* defs, std::size_t count, const cast_def* casts, std::size_t cast_count,
                       type_record* records, cast_link* links, type_record** initial_types, cast_link** initial_casts);

#endif
