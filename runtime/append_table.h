// A hash table that only grows, read without locks from any Ractor: for tables the call path consults
// (ring indexes, typed data types) that change only at loads and rebinds.
#ifndef VELQUIN_RUNTIME_APPEND_TABLE_H
#define VELQUIN_RUNTIME_APPEND_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

// Entries are pointers to immutable objects that live as long as the process. Readers load the slot
// array and its slots with acquire; writers hold the caller's lock, store each entry complete before
// its slot, and publish a doubled array before the old one fills past half. An outgrown array stays
// allocated (a reader may still be probing it), chained to its successor so that release_all finds it:
// all of them together take less than twice the last.
template <class Entry>
class append_table {
 public:
  // Calls visit(entry) for each entry in hash's probe sequence until visit returns false or a free
  // slot ends the sequence. Allocates nothing, raises nothing.
  template <class Visit>
  void probe(std::uintptr_t hash, Visit visit) const {
    const slot_array* array = current.load(std::memory_order_acquire);
    if (array == nullptr) return;
    for (std::size_t i = spread(hash) & array->mask;; i = (i + 1) & array->mask) {
      const Entry* entry = array->slots[i].load(std::memory_order_acquire);
      if (entry == nullptr || !visit(entry)) return;
    }
  }

  // Adds entry under hash; the caller holds the writers' lock. False when no memory is left.
  bool add(std::uintptr_t hash, const Entry* entry, std::uintptr_t (*hash_of)(const Entry*)) {
    slot_array* array = current.load(std::memory_order_relaxed);
    if (array == nullptr || 2 * (count + 1) > array->mask + 1) {
      slot_array* grown = make_array(array ? 2 * (array->mask + 1) : 16);
      if (grown == nullptr) return false;
      if (array) {
        for (std::size_t i = 0; i <= array->mask; ++i) {
          if (const Entry* old = array->slots[i].load(std::memory_order_relaxed)) put(grown, hash_of(old), old);
        }
      }
      grown->outgrown = array;
      current.store(grown, std::memory_order_release);
      array = grown;
    }
    put(array, hash, entry);
    ++count;
    return true;
  }

  std::size_t size() const { return count; }

  // Hands every entry to release(entry), then frees the slot arrays, the outgrown ones included; for the
  // end of the process, when no reader or writer can run any more.
  template <class Release>
  void release_all(Release release) {
    slot_array* array = current.exchange(nullptr, std::memory_order_acq_rel);
    if (array != nullptr) {
      for (std::size_t i = 0; i <= array->mask; ++i) {
        if (const Entry* entry = array->slots[i].load(std::memory_order_relaxed)) release(entry);
      }
    }
    while (array != nullptr) {
      slot_array* older = array->outgrown;
      delete[] array->slots;
      delete array;
      array = older;
    }
    count = 0;
  }

  // Calls visit(entry) for every entry; for the GC's marking, when no writer runs.
  template <class Visit>
  void each(Visit visit) const {
    const slot_array* array = current.load(std::memory_order_acquire);
    if (array == nullptr) return;
    for (std::size_t i = 0; i <= array->mask; ++i) {
      if (const Entry* entry = array->slots[i].load(std::memory_order_acquire)) visit(entry);
    }
  }

 private:
  struct slot_array {
    std::size_t mask;
    std::atomic<const Entry*>* slots;  // mask + 1 of them
    slot_array* outgrown;              // the array this one replaced, or null
  };

  // Addresses and other word-sized keys have their low bits in common: mix before masking.
  static std::size_t spread(std::uintptr_t hash) {
    std::uint64_t x = hash;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }

  static slot_array* make_array(std::size_t slots) {
    slot_array* array = new (std::nothrow) slot_array;
    if (array == nullptr) return nullptr;
    array->slots = new (std::nothrow) std::atomic<const Entry*>[slots];
    if (array->slots == nullptr) {
      delete array;
      return nullptr;
    }
    for (std::size_t i = 0; i < slots; ++i) array->slots[i].store(nullptr, std::memory_order_relaxed);
    array->mask = slots - 1;
    array->outgrown = nullptr;
    return array;
  }

  static void put(slot_array* array, std::uintptr_t hash, const Entry* entry) {
    std::size_t i = spread(hash) & array->mask;
    while (array->slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & array->mask;
    array->slots[i].store(entry, std::memory_order_release);
  }

  std::atomic<slot_array*> current{nullptr};
  std::size_t count = 0;
};

#endif
