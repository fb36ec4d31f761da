// Cast checks, bindings and name lookup over type records: plain memory, no interpreter calls.
#include "runtime/type_registry.h"

#include <atomic>
#include <cstring>

namespace {

// Moves a link that is not the head to the front of its owner's list.
void move_to_front(type_record* type, cast_link* link) {
  link->prev->next = link->next;
  if (link->next) link->next->prev = link->prev;
  link->next = type->casts;
  link->prev = nullptr;
  if (type->casts) type->casts->prev = link;
  type->casts = link;
}

// Binary search of one module's sorted table.
type_record* search_module(const module_record* module, const char* name) {
  if (module->size == 0) return nullptr;
  std::size_t lo = 0;
  std::size_t hi = module->size - 1;
  while (lo <= hi) {
    std::size_t mid = (lo + hi) / 2;
    const char* candidate = module->types[mid]->name;
    if (candidate == nullptr) return nullptr;
    int order = std::strcmp(name, candidate);
    if (order == 0) return module->types[mid];
    if (order < 0) {
      if (mid == 0) return nullptr;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

// Scan of one module's table by readable name, in index order.
type_record* scan_module(const module_record* module, const char* name) {
  for (std::size_t i = 0; i < module->size; ++i) {
    type_record* type = module->types[i];
    if (type->readable_name && readable_name_matches(type->readable_name, name)) return type;
  }
  return nullptr;
}

// The first record that lookup finds in the modules from start along the ring, up to end.
type_record* first_in_ring(module_record* start, module_record* end, const char* name,
                           type_record* (*lookup)(const module_record*, const char*)) {
  module_record* module = start;
  do {
    if (type_record* found = lookup(module, name)) return found;
    module = module->next;
  } while (module != end);
  return nullptr;
}

}  // namespace

cast_link* type_check(const char* name, type_record* type) {
  if (type == nullptr) return nullptr;
  for (cast_link* link = type->casts; link; link = link->next) {
    if (std::strcmp(link->type->name, name) != 0) continue;
    if (link != type->casts) move_to_front(type, link);
    return link;
  }
  return nullptr;
}

void* type_cast(cast_link* link, void* ptr, int* out_flag) {
  if (link == nullptr || link->converter == nullptr) return ptr;
  return link->converter(ptr, out_flag);
}

namespace {
std::atomic<unsigned long> binding_write_count{0};
}  // namespace

unsigned long binding_writes() { return binding_write_count.load(std::memory_order_acquire); }

void note_binding_write() { binding_write_count.fetch_add(1, std::memory_order_acq_rel); }

void bind_type_to_class(type_record* type, class_binding* binding) {
  type->binding = binding;
  note_binding_write();
  for (cast_link* link = type->casts; link; link = link->next) {
    // A record that is already bound ends the walk, which also stops at the identity link.
    if (link->converter == nullptr && link->type->binding == nullptr) bind_type_to_class(link->type, binding);
  }
}

type_record* find_type_by_mangled_name(module_record* start, module_record* end, const char* name) {
  return first_in_ring(start, end, name, search_module);
}

type_record* find_type(module_record* start, module_record* end, const char* name) {
  if (type_record* found = find_type_by_mangled_name(start, end, name)) return found;
  return first_in_ring(start, end, name, scan_module);
}

bool readable_name_matches(const char* list, const char* name) {
  const char* name_end = name + std::strlen(name);
  const char* current = list;
  while (*current != '\0') {
    const char* end = current;
    while (*end != '\0' && *end != '|') ++end;
    if (compare_type_names(current, end, name, name_end) == 0) return true;
    if (*end == '\0') return false;
    current = end + 1;
  }
  return false;
}

int compare_type_names(const char* f1, const char* l1, const char* f2, const char* l2) {
  while (f1 != l1 && f2 != l2) {
    // The end of a range is a "|" or a NUL of the same text, so reading it is in bounds.
    while (*f1 == ' ' && f1 != l1) ++f1;
    while (*f2 == ' ' && f2 != l2) ++f2;
    if (*f1 != *f2) return static_cast<signed char>(*f1) > static_cast<signed char>(*f2) ? 1 : -1;
    if (f1 == l1 || f2 == l2) break;
    ++f1;
    ++f2;
  }
  return static_cast<int>((l1 - f1) - (l2 - f2));
}

namespace {
module_record own_record = {nullptr, 0, nullptr, nullptr, nullptr, nullptr};
}  // namespace

module_record* own_module() { return &own_record; }
