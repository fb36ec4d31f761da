// Everything that depends on the object mode: making wrappers and the anchor, reading and replacing
// their free behaviour, and telling the convention's wrappers from other data objects.
#include "runtime/data_object.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "runtime/object_bridge.h"
#include "runtime/ring_walk.h"

namespace {

constexpr const char* anchor_type_name = contract::anchor_class;

// Ring walks stop after as many modules as the load's walk accepts, so a broken ring never hangs a check.
constexpr std::size_t ring_walk_limit = ring_module_limit;

// The typed types of one kind of wrapper: a type name, a binding (mark function) and a free
// behaviour. They are made on first use and live as long as the process, like the objects using them.
// Wrapping runs on any Ractor: readers walk the list without a lock (entries are complete before the
// release store publishes them, and never change); adding one takes a mutex that is never held
// across an interpreter call, so it cannot wait on a GC barrier.
struct wrapper_type {
  rb_data_type_t type;
  const class_binding* binding;
  data_func mark;
  wrapper_type* next;
};
std::atomic<wrapper_type*> wrapper_types{nullptr};
std::mutex wrapper_types_adding;

const rb_data_type_t* find_wrapper_type(wrapper_type* head, const char* name, const class_binding* binding,
                                        data_func mark, data_func free_func) {
  for (wrapper_type* w = head; w; w = w->next) {
    if (w->type.wrap_struct_name == name && w->binding == binding && w->mark == mark &&
        w->type.function.dfree == free_func) {
      return &w->type;
    }
  }
  return nullptr;
}

struct native_description {
  const class_binding* binding;
  std::size_t (*size)(const void*);
  bool free_immediately;
};
native_description descriptions[8];
std::size_t description_count = 0;

const native_description* description_of(const class_binding* binding) {
  for (std::size_t i = 0; i < description_count; ++i) {
    if (descriptions[i].binding == binding) return &descriptions[i];
  }
  return nullptr;
}

// Null only when no memory is left; allocates no Ruby object and raises nothing.
const rb_data_type_t* wrapper_type_for(const char* name, const class_binding* binding, data_func free_func) {
  data_func mark = binding ? binding->mark : nullptr;
  if (const rb_data_type_t* found =
          find_wrapper_type(wrapper_types.load(std::memory_order_acquire), name, binding, mark, free_func)) {
    return found;
  }
  std::lock_guard<std::mutex> adding(wrapper_types_adding);
  wrapper_type* head = wrapper_types.load(std::memory_order_acquire);
  if (const rb_data_type_t* found = find_wrapper_type(head, name, binding, mark, free_func)) return found;
  wrapper_type* w = new (std::nothrow) wrapper_type();
  if (w == nullptr) return nullptr;
  w->binding = binding;
  w->mark = mark;
  w->type.wrap_struct_name = name;
  w->type.function.dmark = mark;
  w->type.function.dfree = free_func;
  // The marker by which any module tells a wrapper of the convention: this module's ring record.
  w->type.data = &this_module;
  const native_description* description = description_of(binding);
  bool owning = binding && free_func && free_func == binding->destroy;
  if (owning && description) w->type.function.dsize = description->size;
  // Only a destroy known not to call Ruby may run during sweep; tracking removal edits a Hash.
  VALUE flags = 0;
  if (free_func == nullptr || (owning && description && description->free_immediately)) {
    flags |= RUBY_TYPED_FREE_IMMEDIATELY;
  }
  // Without a mark function a wrapper references nothing but its instance variables, which the
  // interpreter writes with barriers.
  if (mark == nullptr) flags |= RUBY_TYPED_WB_PROTECTED;
  w->type.flags = flags;
  w->next = head;
  wrapper_types.store(w, std::memory_order_release);
  return &w->type;
}

bool typed_embedded(VALUE object) {
#ifdef TYPED_DATA_EMBEDDED
  return RTYPEDDATA_EMBEDDED_P(object);
#else
  (void)object;
  return false;
#endif
}

// Untyped objects (up to Ruby 4.0) keep their free function after RBasic and the mark function.
data_func* untyped_free_field(VALUE object) {
#ifdef VELQUIN_TYPED_DATA
  return reinterpret_cast<data_func*>(reinterpret_cast<char*>(object) + sizeof(struct RBasic) + sizeof(data_func));
#else
  return &RDATA(object)->dfree;
#endif
}

// The type field is const to extensions; its word is replaced, keeping the low bit that marks
// an embedded object on interpreters that keep it there.
void set_typed_type(VALUE object, const rb_data_type_t* type) {
  void* field = const_cast<void*>(static_cast<const void*>(&RTYPEDDATA(object)->type));
  std::uintptr_t word;
  std::memcpy(&word, field, sizeof word);
  word = (word & 1) | reinterpret_cast<std::uintptr_t>(type);
  std::memcpy(field, &word, sizeof word);
}

// Replaces the free behaviour of a wrapper of either mode; false when no memory is left.
bool set_free_behaviour(VALUE object, const char* name, const class_binding* binding, data_func free_func) {
  if (!RTYPEDDATA_P(object)) {
    *untyped_free_field(object) = free_func;
    return true;
  }
  const rb_data_type_t* type = wrapper_type_for(name, binding, free_func);
  if (type == nullptr) return false;
  set_typed_type(object, type);
  return true;
}

// A wrapper's marker is a module record of the ring; the walk is the load's, bounded the same way.
bool in_ring(const void* record) {
  return record != nullptr && walk_ring(&this_module, static_cast<const module_record*>(record)).has_member;
}

// Untyped objects carry no marker: their class must be a pointer class or a bound class of the ring.
bool wrapper_class(VALUE object) {
  VALUE pointer = pointer_root_class();
  if (!NIL_P(pointer) && RTEST(rb_obj_is_kind_of(object, pointer))) return true;
  if (this_module.next == nullptr) return false;
  const module_record* module = &this_module;
  for (std::size_t n = 0; n < ring_walk_limit && module; ++n) {
    for (std::size_t i = 0; module->types && i < module->size && module->types[i]; ++i) {
      const class_binding* binding = static_cast<const class_binding*>(module->types[i]->binding);
      if (binding && RB_TYPE_P(binding->ruby_class, T_CLASS) && RTEST(rb_obj_is_kind_of(object, binding->ruby_class))) {
        return true;
      }
    }
    module = module->next;
    if (module == &this_module) break;
  }
  return false;
}

#ifndef VELQUIN_TYPED_DATA
VALUE untyped_wrap(VALUE klass, void* ptr, data_func mark, data_func free_func) {
  // The plain function, not the header's macro for it, which selects a variant Ruby 3.4 marks with
  // an attribute warning; the function itself is deprecated there too.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#pragma push_macro("rb_data_object_wrap")
#undef rb_data_object_wrap
  return rb_data_object_wrap(klass, ptr, mark, free_func);
#pragma pop_macro("rb_data_object_wrap")
#pragma GCC diagnostic pop
}
#endif

#ifdef VELQUIN_TYPED_DATA
rb_data_type_t anchor_type;
#endif

}  // namespace

VALUE data_object_new(VALUE klass, void* ptr, const char* name, const class_binding* binding, data_func free_func) {
#ifdef VELQUIN_TYPED_DATA
  const rb_data_type_t* type = wrapper_type_for(name, binding, free_func);
  if (type == nullptr) rb_memerror();
  return rb_data_typed_object_wrap(klass, ptr, type);
#else
  (void)name;
  return untyped_wrap(klass, ptr, binding ? binding->mark : nullptr, free_func);
#endif
}

VALUE data_object_new_instance(VALUE klass, const type_record* type) {
  const class_binding* binding = static_cast<const class_binding*>(type->binding);
  VALUE object = data_object_new(klass, nullptr, type->name, binding, binding->destroy);
  rb_ivar_set(object, id_swigtype, rb_str_new_cstr(type->name));
  return object;
}

data_func data_object_free_func(VALUE object) {
  if (RTYPEDDATA_P(object)) return RTYPEDDATA_TYPE(object)->function.dfree;
  return *untyped_free_field(object);
}

void data_object_disown(VALUE object, const type_record* type) {
  if (!data_object_is_wrapper(object)) return;
  const class_binding* binding = type ? static_cast<const class_binding*>(type->binding) : nullptr;
  data_func free_func = (binding && binding->track_objects) ? tracking_remove : nullptr;
  // A typed wrapper keeps its type name; its new type is this module's non-owning one.
  const char* name = RTYPEDDATA_P(object) ? RTYPEDDATA_TYPE(object)->wrap_struct_name : nullptr;
  if (!set_free_behaviour(object, name, binding, free_func)) rb_memerror();
}

void data_object_replace(VALUE object, void* ptr, const type_record* type) {
  const class_binding* binding = static_cast<const class_binding*>(type->binding);
  void* previous = data_object_pointer(object);
  data_func release = data_object_free_func(object);
  if (release != binding->destroy && !set_free_behaviour(object, type->name, binding, binding->destroy)) {
    // Nothing holds ptr yet: release it before raising.
    if (binding->destroy) binding->destroy(ptr);
    rb_memerror();
  }
  DATA_PTR(object) = ptr;
  if (previous == nullptr) return;
  if (release == RUBY_TYPED_DEFAULT_FREE) {
    ruby_xfree(previous);
  } else if (release) {
    release(previous);
  }
}

bool data_object_is_wrapper(VALUE object) {
  if (RTYPEDDATA_P(object)) return !typed_embedded(object) && in_ring(RTYPEDDATA_TYPE(object)->data);
  return wrapper_class(object);
}

VALUE data_object_anchor(VALUE klass, module_record* module) {
#ifdef VELQUIN_TYPED_DATA
  anchor_type.wrap_struct_name = anchor_type_name;
  anchor_type.flags = RUBY_TYPED_FREE_IMMEDIATELY | RUBY_TYPED_WB_PROTECTED;
  return rb_data_typed_object_wrap(klass, module, &anchor_type);
#else
  return untyped_wrap(klass, module, nullptr, nullptr);
#endif
}

void describe_native_objects(const class_binding* binding, std::size_t (*size)(const void*), bool free_immediately) {
  for (std::size_t i = 0; i < description_count; ++i) {
    if (descriptions[i].binding == binding) {
      descriptions[i] = {binding, size, free_immediately};
      return;
    }
  }
  if (description_count < sizeof descriptions / sizeof descriptions[0]) {
    descriptions[description_count++] = {binding, size, free_immediately};
  }
}
