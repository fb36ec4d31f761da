// A module's own type records, built from one list of names whose order is checked at compile time.
#ifndef VELQUIN_RUNTIME_TYPE_TABLE_H
#define VELQUIN_RUNTIME_TYPE_TABLE_H

#include <cstddef>

#include "runtime/type_registry.h"

// One of the module's types; the list is indexed by the module's own enum of type indices.
struct type_def {
  const char* name;           // mangled name, "_p_TestIF"
  const char* readable_name;  // "TestIF *"
};

// A source type accepted for an owner beyond its identity link, with the converter that adjusts it.
struct cast_def {
  std::size_t owner;
  std::size_t source;
  cast_converter converter;
};

// strcmp's order (bytes compared unsigned), usable in static_assert.
constexpr int compare_names(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// The binary search over a module's table relies on strictly ascending names.
template <std::size_t N>
constexpr bool sorted_by_name(const type_def (&defs)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (compare_names(defs[i - 1].name, defs[i].name) >= 0) return false;
  }
  return true;
}

// Static storage for N types with Extra casts: records, cast arrays (identity link first, then the
// extra links of that owner in list order, then the all-null end), and the two initial tables.
template <std::size_t N, std::size_t Extra = 0>
struct type_storage {
  static constexpr std::size_t count = N;
  type_record records[N];
  cast_link links[2 * N + Extra];
  type_record* table[N + 1];  // module_record.types: filled when the module joins the ring
};

// Fills records, links and the two initial tables from the lists. Runs once, before the module
// joins the ring: afterwards other modules may hold these links in their lists.
void build_type_tables(const type_def* defs, std::size_t count, const cast_def* casts, std::size_t cast_count,
                       type_record* records, cast_link* links, type_record** initial_types, cast_link** initial_casts);

template <std::size_t N, std::size_t Extra>
void build_type_tables(const type_def (&defs)[N], const cast_def* casts, type_storage<N, Extra>& storage) {
  build_type_tables(defs, N, casts, Extra, storage.records, storage.links, initial_type_table, initial_cast_table);
}

#endif
