// velquinLimit: the smallest sensible hand-written Ruby extension of TestIF, the floor velquinWrp is measured against.
#include <ruby.h>

#include <new>

#include "velquin/TestIF.h"

namespace {

// Only the test hooks make the stand-in throw, so a throwing call ends the process (noexcept) rather than
// unwinding through the interpreter's C frames.
void testif_free(void* ptr) noexcept { delete static_cast<TestIF*>(ptr); }

size_t testif_size(const void*) noexcept { return sizeof(TestIF); }

const rb_data_type_t testif_type = {
    "VelquinLimit::TestIF",      {nullptr, testif_free, testif_size, nullptr, {nullptr}}, nullptr, nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY,
};

VALUE testif_alloc(VALUE klass) noexcept { return TypedData_Wrap_Struct(klass, &testif_type, nullptr); }

// The limit with the convention's tag: every wrapper carries its type's mangled name in @__swigtype__,
// a String of its own, set when the wrapper is made, as velquinWrp's are.
ID tag_id;
VALUE tagged_alloc(VALUE klass) noexcept {
  VALUE object = testif_alloc(klass);
  rb_ivar_set(object, tag_id, rb_str_new_cstr("_p_TestIF"));
  return object;
}

// The receiver's object; an allocated but never initialized wrapper holds none.
TestIF* receiver(VALUE self) noexcept {
  TestIF* object = static_cast<TestIF*>(rb_check_typeddata(self, &testif_type));
  if (object == nullptr) rb_raise(rb_eRuntimeError, "uninitialized TestIF");
  return object;
}

VALUE testif_initialize(VALUE self) noexcept {
  // A second initialize replaces the object.
  TestIF* previous = static_cast<TestIF*>(rb_check_typeddata(self, &testif_type));
  TestIF* object = new (std::nothrow) TestIF();
  if (object == nullptr) rb_memerror();
  delete previous;
  RTYPEDDATA_DATA(self) = object;
  return self;
}

VALUE testif_plus_int(VALUE self, VALUE a, VALUE b) noexcept {
  TestIF* object = receiver(self);
  int x = NUM2INT(a);
  int y = NUM2INT(b);
  return INT2NUM(object->plus_int(x, y));
}

VALUE testif_plus_char(VALUE self, VALUE a, VALUE b) noexcept {
  TestIF* object = receiver(self);
  const char* x = StringValueCStr(a);
  const char* y = StringValueCStr(b);
  const char* joined = object->plus_char(x, y);
  VALUE result = joined ? rb_str_new_cstr(joined) : Qnil;
  // The characters must stay put until the library has returned.
  RB_GC_GUARD(a);
  RB_GC_GUARD(b);
  return result;
}

}  // namespace

extern "C" {
RUBY_FUNC_EXPORTED void Init_velquinLimit(void);
}

void Init_velquinLimit(void) {
  VALUE module = rb_define_module("VelquinLimit");
  VALUE klass = rb_define_class_under(module, "TestIF", rb_cObject);
  rb_define_alloc_func(klass, testif_alloc);
  // Callable from any Ractor: the methods keep no state of their own (bench/scaling.rb).
  rb_ext_ractor_safe(true);
  rb_define_method(klass, "initialize", RUBY_METHOD_FUNC(testif_initialize), 0);
  rb_define_method(klass, "plus_int", RUBY_METHOD_FUNC(testif_plus_int), 2);
  rb_define_method(klass, "plus_char", RUBY_METHOD_FUNC(testif_plus_char), 2);
  // VelquinLimit::TaggedTestIF: the same class, its wrappers tagged (bench/heap.rb).
  tag_id = rb_intern("@__swigtype__");
  VALUE tagged = rb_define_class_under(module, "TaggedTestIF", klass);
  rb_define_alloc_func(tagged, tagged_alloc);
}
