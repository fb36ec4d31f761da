// Lays out a module's own records and cast arrays from its type list; plain memory, no interpreter.
#include "runtime/type_table.h"

void build_type_tables(const type_def* defs, std::size_t count, const cast_def* casts, std::size_t cast_count,
                       type_record* records, cast_link* links, type_record** initial_types, cast_link** initial_casts) {
  for (std::size_t i = 0; i < count; ++i)
    records[i] = {defs[i].name, defs[i].readable_name, nullptr, nullptr, nullptr, 0};
  cast_link* next = links;
  for (std::size_t i = 0; i < count; ++i) {
    initial_types[i] = &records[i];
    initial_casts[i] = next;
    *next++ = {&records[i], nullptr, nullptr, nullptr};
    for (std::size_t c = 0; c < cast_count; ++c) {
      if (casts[c].owner == i) *next++ = {&records[casts[c].source], casts[c].converter, nullptr, nullptr};
    }
    *next++ = {nullptr, nullptr, nullptr, nullptr};
  }
}
