// VelquinWrp::TestIF: allocation, construction, destruction and the two library methods.
#include "binding/testif.h"

#include "binding/call_guard.h"
#include "velquin/TestIF.h"

class_binding testif_binding = {Qnil, 0, nullptr, nullptr, 0};

namespace {

const char testif_type_name[] = "TestIF *";
const char text_type_name[] = "char const *";

void check_arity(int argc, int expected) {
  if (argc == expected) return;
  if (expected == 0) rb_raise(rb_eArgError, "wrong # of arguments(%d for 0)", argc);
  rb_raise(rb_eArgError, "wrong # of arguments(%d for 2)", argc);
}

// Steps every method shares: the argument count, then the receiver as a live TestIF.
TestIF* method_receiver(int argc, VALUE self, const char* method) {
  check_arity(argc, 2);
  void* object = nullptr;
  int status = unwrap_pointer_fast(self, &object, types[0]);
  // A receiver accepted by its tag can still hold no object: calling through it would crash.
  if (status_ok(status) && object == nullptr) status = ST_OBJECT_DELETED;
  if (!status_ok(status)) raise_argument_error(status, testif_type_name, method, 1, self);
  return static_cast<TestIF*>(object);
}

int int_argument(VALUE value, const char* method, int argn) {
  int result = 0;
  int status = value_to_int(value, &result);
  if (!status_ok(status)) raise_argument_error(status, "int", method, argn, value);
  return result;
}

char* text_argument(VALUE value, int* marker, int argn) {
  *marker = ALLOC_BORROWED;
  // A String lends its own characters, which is all the general conversion would do here.
  if (RB_TYPE_P(value, T_STRING)) return RSTRING_PTR(value);
  char* text = nullptr;
  int status = value_to_cstring(value, &text, nullptr, marker);
  if (!status_ok(status)) raise_argument_error(status, text_type_name, "plus_char", argn, value);
  return text;
}

VALUE testif_initialize(int argc, VALUE* argv, VALUE self) {
  (void)argv;
  check_arity(argc, 0);
  rb_check_type(self, T_DATA);
  TestIF* object = nullptr;
  call_failure failure;
  if (!guarded_call([&] { object = new (std::nothrow) TestIF(); }, &failure)) raise_call_failure(failure);
  if (object == nullptr) rb_memerror();
  // A second initialize replaces the object; the old one is deleted only if this wrapper still owns it.
  TestIF* previous = static_cast<TestIF*>(DATA_PTR(self));
  if (previous && RDATA(self)->dfree == testif_free) delete previous;
  DATA_PTR(self) = object;
  return self;
}

VALUE testif_plus_int(int argc, VALUE* argv, VALUE self) {
  TestIF* object = method_receiver(argc, self, "plus_int");
  int a = int_argument(argv[0], "plus_int", 2);
  int b = int_argument(argv[1], "plus_int", 3);
  int result = 0;
  call_failure failure;
  if (!guarded_call([&] { result = object->plus_int(a, b); }, &failure)) raise_call_failure(failure);
  return INT2NUM(result);
}

VALUE testif_plus_char(int argc, VALUE* argv, VALUE self) {
  TestIF* object = method_receiver(argc, self, "plus_char");
  int marker_a, marker_b;
  char* a = text_argument(argv[0], &marker_a, 2);
  char* b = text_argument(argv[1], &marker_b, 3);
  const char* result = nullptr;
  call_failure failure;
  bool called = guarded_call([&] { result = object->plus_char(a, b); }, &failure);
  VALUE value = called ? cstring_to_value(result) : Qnil;
  if (marker_a == ALLOC_COPIED) delete[] a;
  if (marker_b == ALLOC_COPIED) delete[] b;
  if (!called) raise_call_failure(failure);
  return value;
}

typedef VALUE (*method_func)(int, VALUE*, VALUE);

struct method_entry {
  const char* name;
  method_func func;
};

const method_entry testif_methods[] = {
    {"initialize", testif_initialize},
    {"plus_int", testif_plus_int},
    {"plus_char", testif_plus_char},
};

}  // namespace

VALUE new_class_instance(VALUE klass, type_record* type) {
  class_binding* binding = static_cast<class_binding*>(type->binding);
  VALUE object = make_data_object(klass, nullptr, binding->mark, binding->destroy);
  rb_ivar_set(object, id_swigtype, rb_str_new_cstr(type->name));
  return object;
}

VALUE testif_allocate(VALUE klass) { return new_class_instance(klass, types[0]); }

// A GC can run this on any Ractor's thread, with the other Ractors running or stopped. That is sound:
// it only deletes an object no other wrapper references, touches no interpreter object, cannot raise,
// and the library's destructor keeps no shared state unsynchronised (the vendor's promise).
void testif_free(void* ptr) { delete static_cast<TestIF*>(ptr); }

void init_testif_class(VALUE extension_module) {
  rb_gc_register_address(&testif_binding.ruby_class);
  testif_binding.ruby_class = rb_define_class_under(extension_module, "TestIF", rb_cObject);
  bind_type_to_class(types[0], &testif_binding);
  rb_define_alloc_func(testif_binding.ruby_class, testif_allocate);
  rb_ext_ractor_safe(true);
  for (const method_entry& entry : testif_methods) rb_define_method(testif_binding.ruby_class, entry.name, entry.func, -1);
  testif_binding.mark = nullptr;
  testif_binding.destroy = testif_free;
  testif_binding.track_objects = 0;
}
