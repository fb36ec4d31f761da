// Wrapping native pointers into tagged Ruby data objects and unwrapping them with type checks.
#include "runtime/pointers.h"

#include <cstring>

#include "runtime/ractors.h"
#include "runtime/runtime_module.h"
#include "runtime/tracking.h"

namespace {

// Whether the registry's object is a wrapper of type: of the convention, of type's native type (what
// native code recorded, which Ruby cannot write), and only then with a tag that still names type.
bool tracked_as(VALUE found, const void* context) {
  const type_record* type = static_cast<const type_record*>(context);
  wrapper_identity identity;
  if (!RB_TYPE_P(found, T_DATA) || !data_object_identity(found, &identity)) return false;
  RB_GC_GUARD(identity.native.class_name);
  return identity.named->equals(type->name, std::strlen(type->name));
}

// The tracked wrapper of ptr when it is a wrapper of type holding ptr, else nil. What the lookup hands
// back passed tracked_as, so it is a wrapper already; only what it holds is left to check.
VALUE tracked_wrapper(void* ptr, const type_record* type) {
  VALUE found = tracking_lookup(ptr, tracked_as, type);
  return !NIL_P(found) && data_object_pointer(found) == ptr ? found : Qnil;
}

// The free behaviour of a new wrapper of a bound class: the destroy when it owns, the tracking removal
// when it only tracks, nothing otherwise.
data_func free_func_for(const class_binding* binding, int flags) {
  if (flags & PTR_OWN) return binding->destroy;
  return binding->track_objects ? tracking_remove : nullptr;
}

// A tracked wrap in progress, on the stack of the frame making it (so the collector sees and pins its
// object): Ruby code can run between the lookup that found no wrapper and the moment the new one holds
// its pointer and tag (a thread switch, a finalizer, a TracePoint hook on the map). A wrap of the same
// pointer as the same type from there takes this record's wrapper, as it would a live one, instead of
// making a second owner. Linked on the main Ractor only; a record is read only until its maker's next
// call that can run Ruby, which may end the maker's frame (another thread's).
struct wrap_in_progress {
  void* ptr;
  const type_record* type;
  class_binding* binding;
  int flags;
  VALUE object;  // Qnil until made
  bool finished;
  wrap_in_progress* next;
};
wrap_in_progress* wraps_in_progress = nullptr;

wrap_in_progress* in_progress(void* ptr, const type_record* type) {
  for (wrap_in_progress* w = wraps_in_progress; w; w = w->next) {
    if (w->ptr == ptr && w->type == type) return w;
  }
  return nullptr;
}

void unlink_in_progress(wrap_in_progress* record) {
  for (wrap_in_progress** link = &wraps_in_progress; *link; link = &(*link)->next) {
    if (*link == record) {
      *link = record->next;
      return;
    }
  }
}

// Makes the record's wrapper, holding nothing yet; runs no Ruby code.
VALUE make_in_progress(wrap_in_progress* w) {
  w->object =
      data_object_new(w->binding->ruby_class, nullptr, w->type->name, w->binding, free_func_for(w->binding, w->flags));
  return w->object;
}

// The wrapper gets its pointer and tag; runs no Ruby code.
VALUE finish_in_progress(wrap_in_progress* w) {
  if (!w->finished) {
    w->finished = true;
    data_object_set_pointer(w->object, w->ptr);
    rb_ivar_set(w->object, id_swigtype, rb_str_new_cstr(w->type->name));
  }
  return w->object;
}

// The maker's part, under rb_protect: the lookup, else the wrapper (made by now by a wrap nested in the
// lookup, or here) entered and finished.
VALUE run_in_progress(VALUE arg) {
  wrap_in_progress* w = reinterpret_cast<wrap_in_progress*>(arg);
  VALUE found = tracked_wrapper(w->ptr, w->type);
  if (NIL_P(w->object)) {
    if (!NIL_P(found)) return found;
    tracking_check_writable();
    make_in_progress(w);
  }
  // Finished first: a removal that runs inside the entry keeps the entry of a wrapper holding ptr.
  finish_in_progress(w);
  tracking_add_wrapper(w->ptr, w->object);
  return w->object;
}

// A wrap of ptr while another of it is in progress: that one's wrapper, made here (for its maker to
// enter) when its maker is still looking up and this lookup finds none either.
VALUE join_in_progress(void* ptr, const type_record* type) {
  wrap_in_progress* w = in_progress(ptr, type);
  if (NIL_P(w->object)) {
    VALUE found = tracked_wrapper(ptr, type);
    if (!NIL_P(found)) return found;
    w = in_progress(ptr, type);
    if (w == nullptr) return Qundef;  // its maker finished meanwhile
    if (NIL_P(w->object)) {
      tracking_check_writable();
      make_in_progress(w);
    }
  }
  return finish_in_progress(w);
}

// A tracked wrapper of ptr: the live one, the one in progress, else a new one. Where the wrap raises, the
// wrapper it made (which Ruby code inside it may hold) owns nothing, and the caller still holds ptr.
VALUE wrap_tracked(void* ptr, const type_record* type, class_binding* binding, int flags) {
  tracking_check_main_ractor();
  if (in_progress(ptr, type)) {
    VALUE joined = join_in_progress(ptr, type);
    if (joined != Qundef) return joined;
  }
  wrap_in_progress own{ptr, type, binding, flags, Qnil, false, wraps_in_progress};
  wraps_in_progress = &own;
  int state = 0;
  VALUE object = rb_protect(run_in_progress, reinterpret_cast<VALUE>(&own), &state);
  unlink_in_progress(&own);
  if (state) {
    if (!NIL_P(own.object)) data_object_set_pointer(own.object, nullptr);
    rb_jump_tag(state);
  }
  return object;
}

VALUE wrap_unbound(void* ptr, const type_record* type) {
  return data_object_new(pointer_class_of(type), ptr, type->name, nullptr, nullptr);
}

void disown(VALUE object, const type_record* type) {
  data_func before = data_object_free_func(object);
  data_object_disown(object, type, tracking_remove);
  void* ptr = data_object_pointer(object);
  if (before != nullptr && ptr != nullptr && data_object_free_func(object) == nullptr) tracking_disowned(ptr);
}

// The link of type's list from the source type named name, moved to the front; null when none is.
cast_link* link_named(type_record* type, const type_name_view& name) {
  for (cast_link* link = type->casts; link; link = link->next) {
    const char* source = link->type->name;
    if (std::strncmp(source, name.chars, name.length) == 0 && source[name.length] == '\0') {
      return type_check(source, type);
    }
  }
  return nullptr;
}

// The link of type's cast list from one of the wrapper's native types: the one its tag names first, then,
// where a class is bound to several records, any other the list holds. Null when the list holds none.
cast_link* link_from(type_record* type, const wrapper_identity& identity) {
  cast_link* link = link_named(type, *identity.named);
  for (std::size_t i = 0; link == nullptr && i < identity.native.count; ++i) {
    if (&identity.native.names[i] != identity.named) link = link_named(type, identity.native.names[i]);
  }
  return link;
}

}  // namespace

VALUE wrap_pointer(void* ptr, type_record* type, int flags) {
  if (ptr == nullptr) return Qnil;
  VALUE object;
  if (class_binding* binding = binding_of(type)) {
    if (binding->track_objects) return wrap_tracked(ptr, type, binding, flags);
    object = data_object_new(binding->ruby_class, ptr, type->name, binding, free_func_for(binding, flags));
  } else {
    object = wrap_unbound(ptr, type);
  }
  rb_ivar_set(object, id_swigtype, rb_str_new_cstr(type->name));
  return object;
}

int unwrap_pointer(VALUE object, void** out, type_record* type, int flags, data_func* out_free) {
  // Nil and objects that are no data objects have no free behaviour to read or give up.
  if (RB_TYPE_P(object, T_DATA)) {
    if (out_free) *out_free = data_object_free_func(object);
    if (flags & PTR_DISOWN) disown(object, type);
  }
  return unwrap_pointer_plain(object, out, type);
}

// The checks from the cheapest: nil, then an instance of type's bound class (the direct class test spares
// the ancestor walk for the common case), then a wrapper by its native types (what native code recorded
// when it was made) through type's cast list. The tag is only a copy of a native type's name: one that
// differs from them all means the object was tampered with, and it is refused before anything converts.
int unwrap_pointer_plain(VALUE object, void** out, type_record* type) {
  if (NIL_P(object)) {
    *out = nullptr;
    return ST_OK;
  }
  if (!RB_TYPE_P(object, T_DATA)) return ST_ERROR;
  class_binding* binding = type ? binding_of(type) : nullptr;
  if (binding &&
      (RBASIC_CLASS(object) == binding->ruby_class || RTEST(rb_obj_is_kind_of(object, binding->ruby_class)))) {
    void* vptr = data_object_pointer(object);
    if (vptr == nullptr) return ST_OBJECT_DELETED;
    *out = vptr;
    return ST_OK;
  }
  wrapper_identity identity;
  if (!data_object_identity(object, &identity)) return ST_ERROR;
  // A read without a type (a void*) needs only the honest tag.
  if (type == nullptr) {
    *out = identity.pointer;
    return ST_OK;
  }
  // Other modules relink cast lists on the main Ractor with plain writes and no lock of ours, and a
  // successful check reorders them: off the main Ractor they are never read. A native type that is the
  // expected type itself needs no list (its identity link has no converter); any other is refused there.
  if (!on_main_ractor()) {
    if (!identity.native.includes(type->name)) return ST_ERROR;
    *out = identity.pointer;
    return ST_OK;
  }
  cast_link* link = link_from(type, identity);
  RB_GC_GUARD(identity.native.class_name);
  if (link == nullptr) return ST_ERROR;
  int out_flag = 0;
  *out = type_cast(link, identity.pointer, &out_flag);
  return ST_OK;
}
