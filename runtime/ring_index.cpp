// The index of the ring by bound class and by module record. The ring changes only when a module joins
// (which writes the published head's next) or binds a class: a lookup compares the head's next and this
// module's count of bindings with what the index last read, and reads the whole ring again only when
// either moved. Entries are only ever added; one that a rebind left behind is skipped by the check that
// the record's binding still names the class.
#include "runtime/ring_index.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "runtime/append_table.h"
#include "runtime/ring_walk.h"

namespace {

struct class_entry {
  VALUE klass;
  const type_record* record;
  std::size_t order;  // when the index first met the pair: ring order within one reading
};

struct module_entry {
  const module_record* module;
};

std::uintptr_t class_hash(const class_entry* entry) { return static_cast<std::uintptr_t>(entry->klass); }
std::uintptr_t module_hash(const module_entry* entry) { return reinterpret_cast<std::uintptr_t>(entry->module); }

append_table<class_entry> classes;
append_table<module_entry> modules;
// Held while the ring is read and entries are added; never across an interpreter call, so a Ractor
// waiting for it never holds up a GC barrier.
std::mutex reading;

std::atomic<const module_record*> published_head{nullptr};

// What the index last read: the state of the ring it reflects. Each reading publishes a new one; the
// old ones stay allocated (a lookup may hold one), a few words per join or bind, chained for the exit.
struct reading_mark {
  const module_record* head_next;
  unsigned long bindings;
  bool closed;                   // the walk from this module came back to it
  const reading_mark* previous;  // the reading this one replaced
};
std::atomic<const reading_mark*> last_reading{nullptr};
const reading_mark unread = {nullptr, ~0UL, false, nullptr};

const module_record* head_next() {
  const module_record* head = published_head.load(std::memory_order_acquire);
  return head ? head->next : nullptr;
}

bool up_to_date(const reading_mark* mark) {
  return mark->bindings == binding_writes() && mark->head_next == head_next();
}

bool has_pair(VALUE klass, const type_record* record) {
  bool found = false;
  classes.probe(static_cast<std::uintptr_t>(klass), [&](const class_entry* entry) {
    found = entry->klass == klass && entry->record == record;
    return !found;
  });
  return found;
}

bool has_module(const module_record* module) {
  bool found = false;
  modules.probe(reinterpret_cast<std::uintptr_t>(module), [&](const module_entry* entry) {
    found = entry->module == module;
    return !found;
  });
  return found;
}

void add_record(const type_record* type) {
  const class_binding* binding = binding_of(type);
  if (binding == nullptr || !RB_TYPE_P(binding->ruby_class, T_CLASS) || has_pair(binding->ruby_class, type)) return;
  class_entry* entry = new (std::nothrow) class_entry{binding->ruby_class, type, classes.size()};
  if (entry && !classes.add(class_hash(entry), entry, class_hash)) delete entry;
}

void add_module(const module_record* module) {
  if (has_module(module)) return;
  module_entry* entry = new (std::nothrow) module_entry{module};
  if (entry && !modules.add(module_hash(entry), entry, module_hash)) delete entry;
}

// Every module from this one along the ring, up to the load's limit, as the walks of the ring go.
void read_ring() {
  const module_record* own = own_module();
  if (own->next == nullptr) return;
  const module_record* module = own;
  for (std::size_t n = 0; n < ring_module_limit && module; ++n) {
    add_module(module);
    for (std::size_t i = 0; module->types && i < module->size && module->types[i]; ++i) add_record(module->types[i]);
    module = module->next;
    if (module == own) break;
  }
}

// The reading in force, read again first when the ring changed; null only when no memory is left.
const reading_mark* current_reading() {
  const reading_mark* mark = last_reading.load(std::memory_order_acquire);
  if (mark && up_to_date(mark)) return mark;
  std::lock_guard<std::mutex> lock(reading);
  mark = last_reading.load(std::memory_order_acquire);
  if (mark && up_to_date(mark)) return mark;
  // Taken before the ring is read: a change while it is read makes the next lookup read it again.
  reading_mark* fresh = new (std::nothrow) reading_mark{head_next(), binding_writes(), false, mark};
  if (fresh == nullptr) return nullptr;
  read_ring();
  fresh->closed = walk_ring(own_module(), own_module()).shape == RING_CLOSED;
  last_reading.store(fresh, std::memory_order_release);
  return fresh;
}

// The indexed classes stay where they are and alive: an entry's class is compared by address.
void mark_classes(void*) {
  classes.each([](const class_entry* entry) { rb_gc_mark(entry->klass); });
}

const rb_data_type_t index_holder_type = {"velquinWrp ring index",
                                          {mark_classes, nullptr, nullptr, nullptr, {nullptr}},
                                          nullptr,
                                          nullptr,
                                          RUBY_TYPED_FREE_IMMEDIATELY};
VALUE index_holder = Qnil;

}  // namespace

void init_ring_index() {
  if (!NIL_P(index_holder)) return;
  rb_gc_register_address(&index_holder);
  index_holder = rb_data_typed_object_wrap(0, nullptr, &index_holder_type);
}

void ring_index_joined(const module_record* head) {
  published_head.store(head, std::memory_order_release);
  ring_index_changed();
}

void ring_index_changed() { note_binding_write(); }

std::size_t ring_records_of_class(VALUE klass, const type_record** out, std::size_t capacity) {
  if (current_reading() == nullptr) return 0;
  std::size_t count = 0;
  std::size_t orders[16];
  if (capacity > sizeof orders / sizeof orders[0]) capacity = sizeof orders / sizeof orders[0];
  classes.probe(static_cast<std::uintptr_t>(klass), [&](const class_entry* entry) {
    const class_binding* binding = entry->klass == klass ? binding_of(entry->record) : nullptr;
    if (binding == nullptr || binding->ruby_class != klass || count == capacity) return true;
    // Insertion in order of the reading, so the result does not depend on where the hash put them.
    std::size_t i = count++;
    for (; i > 0 && orders[i - 1] > entry->order; --i) {
      out[i] = out[i - 1];
      orders[i] = orders[i - 1];
    }
    out[i] = entry->record;
    orders[i] = entry->order;
    return true;
  });
  return count;
}

bool ring_has_module(const void* record) {
  const reading_mark* mark = current_reading();
  if (mark == nullptr) mark = &unread;
  return record != nullptr && mark->closed && has_module(static_cast<const module_record*>(record));
}

void free_ring_index_tables() {
  classes.release_all([](const class_entry* entry) { delete entry; });
  modules.release_all([](const module_entry* entry) { delete entry; });
  const reading_mark* mark = last_reading.exchange(nullptr);
  while (mark != nullptr) {
    const reading_mark* previous = mark->previous;
    delete mark;
    mark = previous;
  }
}
