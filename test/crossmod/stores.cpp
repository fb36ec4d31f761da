// Test-only holders of one Ruby reference, for the collector's write-barrier checks: both types are
// declared write-barrier protected and have a mark function. VelquinCross::RawStore stores the reference
// raw, the fault the checks must catch; VelquinCross::BarrierStore stores it through RB_OBJ_WRITE.
#include "test/crossmod/stores.h"

namespace {

struct store {
  VALUE ref;
};

void store_mark(void* ptr) { rb_gc_mark(static_cast<store*>(ptr)->ref); }
void store_free(void* ptr) { ruby_xfree(ptr); }
size_t store_size(const void*) { return sizeof(store); }

const rb_data_type_t raw_store_type = {"VelquinCross::RawStore",
                                       {store_mark, store_free, store_size, nullptr, {nullptr}},
                                       nullptr,
                                       nullptr,
                                       RUBY_TYPED_FREE_IMMEDIATELY | RUBY_TYPED_WB_PROTECTED};
const rb_data_type_t barrier_store_type = {"VelquinCross::BarrierStore",
                                           {store_mark, store_free, store_size, nullptr, {nullptr}},
                                           nullptr,
                                           nullptr,
                                           RUBY_TYPED_FREE_IMMEDIATELY | RUBY_TYPED_WB_PROTECTED};

template <const rb_data_type_t* type>
VALUE store_alloc(VALUE klass) {
  store* s = static_cast<store*>(ruby_xmalloc(sizeof(store)));
  s->ref = Qnil;
  return rb_data_typed_object_wrap(klass, s, type);
}

template <const rb_data_type_t* type>
store* store_of(VALUE self) {
  return static_cast<store*>(rb_check_typeddata(self, type));
}

// The fault on purpose: an old holder gains a reference to a young object that the collector never hears of.
VALUE raw_store_set(VALUE self, VALUE value) {
  store_of<&raw_store_type>(self)->ref = value;
  return value;
}

VALUE barrier_store_set(VALUE self, VALUE value) {
  RB_OBJ_WRITE(self, &store_of<&barrier_store_type>(self)->ref, value);
  return value;
}

VALUE raw_store_get(VALUE self) { return store_of<&raw_store_type>(self)->ref; }
VALUE barrier_store_get(VALUE self) { return store_of<&barrier_store_type>(self)->ref; }

}  // namespace

void define_store_classes(VALUE module) {
  VALUE raw = rb_define_class_under(module, "RawStore", rb_cObject);
  rb_define_alloc_func(raw, store_alloc<&raw_store_type>);
  rb_define_method(raw, "ref=", raw_store_set, 1);
  rb_define_method(raw, "ref", raw_store_get, 0);
  VALUE barrier = rb_define_class_under(module, "BarrierStore", rb_cObject);
  rb_define_alloc_func(barrier, store_alloc<&barrier_store_type>);
  rb_define_method(barrier, "ref=", barrier_store_set, 1);
  rb_define_method(barrier, "ref", barrier_store_get, 0);
}
