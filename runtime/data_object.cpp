// Everything that depends on the object mode: making wrappers and the anchor, reading and replacing
// their free behaviour, and telling the convention's wrappers from other data objects.
#include "runtime/data_object.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "runtime/anchor.h"
#include "runtime/append_table.h"
#include "runtime/deferred_frees.h"
#include "runtime/ring_index.h"
#include "runtime/ring_walk.h"
#include "runtime/runtime_module.h"
#include "runtime/thread_safe_free.h"
#include "runtime/tracking.h"

namespace {

constexpr const char* anchor_type_name = contract::anchor_class;

// One kind of wrapper: a type name, a binding, its marking (mark and compact functions, write-barrier
// protection) and a free behaviour. A new wrapper takes its marking from its binding; a disowned one
// keeps the marking its maker gave it.
struct wrapper_kind {
  const char* name;
  const class_binding* binding;
  data_func mark;
  data_func compact;
  data_func free_func;
  bool wb_protected;

  bool operator==(const wrapper_kind& other) const {
    return name == other.name && binding == other.binding && mark == other.mark && compact == other.compact &&
           free_func == other.free_func && wb_protected == other.wb_protected;
  }
};

// The typed types of the kinds of wrapper, hashed by kind: a process may wrap pointers of tens of
// thousands of types. They are made on first use and live as long as the process, like the objects
// using them. Wrapping runs on any Ractor: readers probe the table without a lock; adding one takes a
// mutex that is never held across an interpreter call, so it cannot wait on a GC barrier.
struct wrapper_type {
  rb_data_type_t type;
  wrapper_kind kind;
};
append_table<wrapper_type> wrapper_types;
std::mutex wrapper_types_adding;
// The type found last: a run of wrappers of one kind (a loop of new) skips the hash.
std::atomic<const wrapper_type*> last_wrapper_type{nullptr};

std::uintptr_t kind_hash(const wrapper_kind& kind) {
  auto word = [](auto p) { return reinterpret_cast<std::uintptr_t>(p); };
  std::uintptr_t h = word(kind.name);
  for (std::uintptr_t part : {word(kind.binding), word(kind.mark), word(kind.compact), word(kind.free_func)}) {
    h = (h ^ part) * 0x100000001b3ULL;
  }
  return h ^ static_cast<std::uintptr_t>(kind.wb_protected);
}

std::uintptr_t wrapper_type_hash(const wrapper_type* w) { return kind_hash(w->kind); }

const rb_data_type_t* find_wrapper_type(const wrapper_kind& kind, std::uintptr_t hash) {
  const wrapper_type* found = nullptr;
  wrapper_types.probe(hash, [&](const wrapper_type* w) {
    if (w->kind == kind) found = w;
    return found == nullptr;
  });
  if (found == nullptr) return nullptr;
  last_wrapper_type.store(found, std::memory_order_release);
  return &found->type;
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
const rb_data_type_t* wrapper_type_for(const wrapper_kind& kind) {
  const wrapper_type* last = last_wrapper_type.load(std::memory_order_acquire);
  if (last && last->kind == kind) return &last->type;
  std::uintptr_t hash = kind_hash(kind);
  if (const rb_data_type_t* found = find_wrapper_type(kind, hash)) return found;
  std::lock_guard<std::mutex> adding(wrapper_types_adding);
  if (const rb_data_type_t* found = find_wrapper_type(kind, hash)) return found;
  wrapper_type* w = new (std::nothrow) wrapper_type();
  if (w == nullptr) return nullptr;
  w->kind = kind;
  w->type.wrap_struct_name = kind.name;
  w->type.function.dmark = kind.mark;
  w->type.function.dcompact = kind.compact;
  w->type.function.dfree = deferred_free_function(kind.free_func);
  // The marker by which any module tells a wrapper of the convention: this module's ring record.
  w->type.data = own_module();
  const native_description* description = description_of(kind.binding);
  bool owning = kind.binding && kind.free_func && kind.free_func == kind.binding->destroy;
  if (owning && description) w->type.function.dsize = description->size;
  // Only a destroy known not to call Ruby may run during sweep; other modules' tracking removal may edit a Hash.
  VALUE flags = 0;
  if (kind.free_func == nullptr || (owning && description && description->free_immediately)) {
    flags |= RUBY_TYPED_FREE_IMMEDIATELY;
  }
  if (kind.wb_protected) flags |= RUBY_TYPED_WB_PROTECTED;
  flags |= thread_safe_free_flags(free_work_of(kind.free_func == nullptr, kind.free_func == tracking_remove,
                                               owning && description && description->free_immediately));
  w->type.flags = deferred_free_flags(flags);
  if (!wrapper_types.add(hash, w, wrapper_type_hash)) {
    delete w;
    return nullptr;
  }
  return &w->type;
}

// The type of a new wrapper, or of one given a new pointer: marked with its binding's mark function.
// Without one a wrapper references nothing but its instance variables, which the interpreter writes
// with barriers.
const rb_data_type_t* wrapper_type_for(const char* name, const class_binding* binding, data_func free_func) {
  data_func mark = binding ? binding->mark : nullptr;
  return wrapper_type_for({name, binding, mark, nullptr, free_func, mark == nullptr});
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

// Sets the free behaviour of a wrapper of either mode (writing the one it has changes nothing); false when
// no memory is left.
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

// Releases ptr as collecting a wrapper with free behaviour free_func would (null: nothing to release).
void run_free(data_func free_func, void* ptr) {
  if (ptr == nullptr) return;
  if (free_func == RUBY_TYPED_DEFAULT_FREE) {
    ruby_xfree(ptr);
  } else if (free_func) {
    free_func(ptr);
  }
}

// A wrapper's marker is a module record of the ring.
bool in_ring(const void* record) { return ring_has_module(record); }

// Every class this module has bound, with its binding and the record of its table it wraps. A reload
// (remove_const, then require again: the same image and statics) binds a new class, and the old one's
// objects stay this module's. Each class is a GC root, so that its slot is never recycled into another
// class, whose objects would then pass for ours. Entries are added on the main Ractor (loads) and
// published with a release store; readers on any Ractor walk the list without a lock. Nothing is ever
// removed.
struct own_class {
  VALUE klass;
  const class_binding* binding;
  const type_record* type;
  const own_class* next;  // the class bound before
};
std::atomic<const own_class*> own_classes{nullptr};
// The first ones need no heap; reloads beyond them take nodes from it.
own_class own_class_pool[4];
std::size_t own_class_pool_used = 0;

const own_class* own_classes_head() { return own_classes.load(std::memory_order_acquire); }

// Whether klass is one of this module's own classes.
bool own_class_is(VALUE klass) {
  for (const own_class* own = own_classes_head(); own; own = own->next) {
    if (own->klass == klass) return true;
  }
  return false;
}

// Untyped objects carry no marker: their class must be a pointer class or a bound class of the ring
// (or of this module, whose own classes stay recognised after a rebind), or inherit from one.
bool wrapper_class(VALUE object) {
  VALUE pointer = pointer_root_class();
  if (!NIL_P(pointer) && RTEST(rb_obj_is_kind_of(object, pointer))) return true;
  for (VALUE c = rb_obj_class(object); RB_TYPE_P(c, T_CLASS); c = rb_class_superclass(c)) {
    const type_record* bound;
    if (own_class_is(c) || ring_records_of_class(c, &bound, 1) != 0) return true;
  }
  return false;
}

void add_native_name(native_types* out, const char* chars, std::size_t length) {
  for (std::size_t i = 0; i < out->count; ++i) {
    if (out->names[i].equals(chars, length)) return;
  }
  if (out->count < native_types::capacity) out->names[out->count++] = {chars, length};
}

void add_record_name(native_types* out, const type_record* type) {
  if (type->name) add_native_name(out, type->name, std::strlen(type->name));
}

// "SWIG::TYPE": what a pointer class's own name starts with.
constexpr char pointer_class_path[] = "SWIG::TYPE";
static_assert(sizeof pointer_class_path ==
                  sizeof contract::runtime_module + 2 + sizeof contract::pointer_class_prefix - 1,
              "pointer class path");

// A pointer wrapper's type is the one its class's own name gives; a class that took another name (put
// under a constant that is not its own) gives none.
bool pointer_native_type(VALUE klass, native_types* out) {
  VALUE name = rb_mod_name(klass);
  if (!RB_TYPE_P(name, T_STRING)) return false;
  const std::size_t prefix = sizeof pointer_class_path - 1;
  std::size_t length = static_cast<std::size_t>(RSTRING_LEN(name));
  const char* chars = RSTRING_PTR(name);
  if (length <= prefix || std::memcmp(chars, pointer_class_path, prefix) != 0) return false;
  if (std::memchr(chars + prefix, '\0', length - prefix) != nullptr) return false;
  out->class_name = name;
  add_native_name(out, chars + prefix, length - prefix);
  return true;
}

// The records of the nearest class from klass up that a binding of the ring, or of this module, names.
bool bound_native_types(VALUE klass, native_types* out) {
  for (VALUE c = klass; RB_TYPE_P(c, T_CLASS); c = rb_class_superclass(c)) {
    for (const own_class* own = own_classes_head(); own; own = own->next) {
      if (own->klass == c) add_record_name(out, own->type);
    }
    const type_record* bound[native_types::capacity];
    std::size_t count = ring_records_of_class(c, bound, native_types::capacity);
    for (std::size_t i = 0; i < count; ++i) add_record_name(out, bound[i]);
    if (out->count) return true;
  }
  return false;
}

// Fills out with the native types of a data object; false (count 0) when it is no wrapper, or a pointer
// wrapper whose class is not itself named as a pointer class. Runs no Ruby code and raises nothing.
bool native_types_of(VALUE object, native_types* out) {
  out->count = 0;
  out->class_name = Qnil;
  if (RTYPEDDATA_P(object)) {
    if (typed_data_embedded(object)) return false;
    const rb_data_type_t* type = RTYPEDDATA_TYPE(object);
    if (type->wrap_struct_name == nullptr || !in_ring(type->data)) return false;
    add_native_name(out, type->wrap_struct_name, std::strlen(type->wrap_struct_name));
    return true;
  }
  VALUE klass = rb_obj_class(object);
  if (!RB_TYPE_P(klass, T_CLASS)) return false;
  VALUE pointer = pointer_root_class();
  if (!NIL_P(pointer) && rb_class_inherited_p(klass, pointer) == Qtrue) return pointer_native_type(klass, out);
  return bound_native_types(klass, out);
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
  const class_binding* binding = own_binding_of(type);
  VALUE object = data_object_new(klass, nullptr, type->name, binding, binding->destroy);
  rb_ivar_set(object, id_swigtype, rb_str_new_cstr(type->name));
  return object;
}

data_func data_object_free_func(VALUE object) {
  if (RTYPEDDATA_P(object)) return undeferred_free_function(RTYPEDDATA_TYPE(object)->function.dfree);
  return *untyped_free_field(object);
}

void data_object_disown(VALUE object, const type_record* type, data_func untrack) {
  if (!data_object_is_wrapper(object)) return;
  // The expected type's binding decides only whether the new behaviour is tracked.
  const class_binding* binding = type ? binding_of(type) : nullptr;
  data_func free_func = (binding && binding->track_objects) ? untrack : nullptr;
  if (!RTYPEDDATA_P(object)) {
    *untyped_free_field(object) = free_func;
    return;
  }
  // A typed wrapper keeps its native type, its marking (what it references is its maker's business) and
  // its write-barrier protection (fixed when it was allocated); its new type is this module's.
  const rb_data_type_t* current = RTYPEDDATA_TYPE(object);
  wrapper_kind kind = {current->wrap_struct_name,  binding,   current->function.dmark,
                       current->function.dcompact, free_func, (current->flags & RUBY_TYPED_WB_PROTECTED) != 0};
  const rb_data_type_t* disowned = wrapper_type_for(kind);
  if (disowned == nullptr) rb_memerror();
  set_typed_type(object, disowned);
}

void data_object_replace(VALUE object, void* ptr, const type_record* type) {
  const class_binding* binding = own_binding_of(type);
  void* previous = data_object_pointer(object);
  data_func previous_free = data_object_free_func(object);
  // The new object is this module's, so is the free behaviour that frees it, whoever made the wrapper: a
  // typed wrapper holding this destroy in another module's type gets this module's owning type all the same.
  if (!set_free_behaviour(object, type->name, binding, binding->destroy)) {
    // Nothing holds ptr yet: release it before raising.
    run_free(binding->destroy, ptr);
    rb_memerror();
  }
  data_object_set_pointer(object, ptr);
  run_free(previous_free, previous);
}

bool data_object_is_wrapper(VALUE object) {
  if (RTYPEDDATA_P(object)) return !typed_data_embedded(object) && in_ring(RTYPEDDATA_TYPE(object)->data);
  return wrapper_class(object);
}

bool type_name_view::equals(const char* other, std::size_t other_length) const {
  return length == other_length && std::memcmp(chars, other, length) == 0;
}

const type_name_view* native_types::named_by(VALUE tag) const {
  if (!RB_TYPE_P(tag, T_STRING)) return nullptr;
  std::size_t length = static_cast<std::size_t>(RSTRING_LEN(tag));
  for (std::size_t i = 0; i < count; ++i) {
    if (names[i].equals(RSTRING_PTR(tag), length)) return &names[i];
  }
  return nullptr;
}

bool native_types::includes(const char* name) const {
  std::size_t length = std::strlen(name);
  for (std::size_t i = 0; i < count; ++i) {
    if (names[i].equals(name, length)) return true;
  }
  return false;
}

bool data_object_identity(VALUE object, wrapper_identity* out) {
  out->pointer = data_object_pointer(object);
  out->named = nullptr;
  if (!native_types_of(object, &out->native)) return false;
  out->named = out->native.named_by(rb_ivar_get(object, id_swigtype));
  return out->named != nullptr;
}

void own_class_bound(const class_binding* binding, VALUE klass, const type_record* type) {
  const own_class* head = own_classes_head();
  for (const own_class* own = head; own; own = own->next) {
    if (own->klass == klass && own->binding == binding && own->type == type) return;
  }
  own_class* added = own_class_pool_used < sizeof own_class_pool / sizeof own_class_pool[0]
                         ? &own_class_pool[own_class_pool_used++]
                         : new (std::nothrow) own_class;
  if (added == nullptr) rb_memerror();
  *added = {klass, binding, type, head};
  rb_gc_register_address(&added->klass);
  own_classes.store(added, std::memory_order_release);
  ring_index_changed();
}

const class_binding* own_binding_of(const type_record* type) {
  for (const own_class* own = own_classes_head(); own; own = own->next) {
    if (own->type == type) return own->binding;
  }
  return binding_of(type);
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

void free_data_object_tables() {
  wrapper_types.release_all([](const wrapper_type* type) { delete type; });
  last_wrapper_type.store(nullptr, std::memory_order_relaxed);
  const own_class* own = own_classes.exchange(nullptr);
  const own_class* pool_end = own_class_pool + sizeof own_class_pool / sizeof own_class_pool[0];
  while (own != nullptr) {
    const own_class* next = own->next;
    if (own < own_class_pool || own >= pool_end) delete own;
    own = next;
  }
}
