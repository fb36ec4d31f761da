// Runtime and binding results that Ruby code cannot reach, checked inside an embedded interpreter.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "binding/velquinWrp.h"
#include "runtime/conversions.h"
#include "runtime/errors.h"
#include "runtime/pointers.h"
#include "runtime/runtime_module.h"
#include "runtime/tracking.h"
#include "test/cpp/embedded_main.h"

// The nothrow allocation behind TestIF.new fails on request; the whole family goes through malloc
// so that every new pairs with its delete, sanitizer or not.
namespace {
// Shared by the nothrow allocators below and the TestIF test: while it is true, nothrow requests
// that reach these operators get null, whoever makes them. It must be true only around the one
// call under test, or unrelated allocations fail too.
bool fail_nothrow_new = false;
}
void* operator new(std::size_t n) {
  // malloc(0) may return null, which would look like exhaustion here, so a request for 0 bytes
  // asks for 1.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (fail_nothrow_new) return nullptr;
  return std::malloc(n ? n : 1);
}
// Passes through the scalar form, so the failure flag covers arrays as well.
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Takes the length from the String, so embedded NUL bytes survive; s must already be a String,
// because the RSTRING macros don't check.
std::string to_std(VALUE s) { return std::string(RSTRING_PTR(s), RSTRING_LEN(s)); }

TEST(ValueToCstring, CopyOnRequestKeepsMarkerAndWholeText) {
  VALUE s = rb_str_new("a\0b", 3);
  char* out = nullptr;
  std::size_t size = 0;
  // The marker is input as well as output: ALLOC_COPIED on entry asks for a copy, which the caller
  // must release with delete[].
  int marker = ALLOC_COPIED;
  ASSERT_EQ(value_to_cstring(s, &out, &size, &marker), ST_OK);
  EXPECT_NE(out, RSTRING_PTR(s));
  EXPECT_EQ(marker, ALLOC_COPIED);
  // The size counts the terminating NUL: 3 bytes of text give 4.
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(memcmp(out, "a\0b\0", 4), 0);
  delete[] out;
  // Keeps s on the stack to this point; otherwise the collector could take the String while only
  // its raw pointer is in use.
  RB_GC_GUARD(s);
}

TEST(ValueToCstring, BorrowsAndHonoursNullOutputs) {
  VALUE s = rb_str_new_cstr("ab");
  char* out = nullptr;
  std::size_t size = 0;
  int marker = ALLOC_BORROWED;
  ASSERT_EQ(value_to_cstring(s, &out, &size, &marker), ST_OK);
  EXPECT_EQ(out, RSTRING_PTR(s));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(marker, ALLOC_BORROWED);
  // Cleared first, so that the pointer left by the borrowing call above can't hide a write.
  out = nullptr;
  EXPECT_EQ(value_to_cstring(s, &out, nullptr, nullptr), ST_OK);
  EXPECT_EQ(out, nullptr) << "without a marker the pointer is not written";
  EXPECT_EQ(value_to_cstring(INT2FIX(5), &out, &size, &marker), ST_TYPE_ERROR);
  RB_GC_GUARD(s);
}

TEST(ValueToLong, BignumBeyondLongIsAStatusNotAnException) {
  VALUE big = rb_funcall(INT2FIX(2), rb_intern("**"), 1, INT2FIX(70));
  // 17 is a sentinel: it must still be there after the failed conversion.
  long out = 17;
  int status = 0;
  VALUE error = raised_by([&] { status = value_to_long(big, &out); });
  EXPECT_TRUE(NIL_P(error));
  EXPECT_EQ(status, ST_TYPE_ERROR);
  EXPECT_EQ(out, 17);
  // A rescued exception that stayed in the interpreter's error info could surface in later code.
  EXPECT_TRUE(NIL_P(rb_errinfo()));
  // With a 64-bit long, 2**62 is one past the largest Fixnum yet still fits, so it takes the
  // Bignum path and succeeds. The null output asks for the check alone.
  VALUE in_range = rb_funcall(INT2FIX(2), rb_intern("**"), 1, INT2FIX(62));
  EXPECT_EQ(value_to_long(in_range, nullptr), ST_OK);
  EXPECT_EQ(value_to_long(rb_int2inum(LONG_MIN), &out), ST_OK);
  EXPECT_EQ(out, LONG_MIN);
  int narrow = 0;
  // Widened to long before adding 1, since INT_MAX + 1 would overflow in int.
  EXPECT_EQ(value_to_int(rb_int2inum(long(INT_MAX) + 1), &narrow), ST_RANGE_ERROR);
  EXPECT_EQ(value_to_int(rb_int2inum(INT_MIN), &narrow), ST_OK);
  EXPECT_EQ(narrow, INT_MIN);
}

TEST(ErrorClassFor, EveryCode) {
  struct row {
    int status;
    VALUE klass;
  } const rows[] = {{-1, rb_eRuntimeError}, {-2, rb_eIOError},      {-3, rb_eRuntimeError},  {-4, rb_eIndexError},
                    {-5, rb_eTypeError},    {-6, rb_eZeroDivError}, {-7, rb_eRangeError},    {-8, rb_eSyntaxError},
                    {-9, rb_eArgError},     {-10, rb_eFatal},       {-11, rb_eRuntimeError}, {-12, rb_eNoMemError}};
  for (const row& r : rows) EXPECT_EQ(error_class_for(r.status), r.klass) << r.status;
  // The sweep and the list below leave out -13 and -100; the two named statuses are checked
  // separately.
  for (int status = -99; status <= -14; ++status) EXPECT_EQ(error_class_for(status), rb_eRuntimeError) << status;
  for (int status : {INT_MIN, -1000, -101, 0, 1, 5, INT_MAX}) EXPECT_EQ(error_class_for(status), rb_eRuntimeError);
  VALUE deleted = error_class_for(ST_OBJECT_DELETED);
  EXPECT_EQ(to_std(rb_class_name(deleted)), "ObjectPreviouslyDeleted");
  EXPECT_EQ(rb_class_superclass(deleted), rb_eRuntimeError);
  // A repeated call must give the identical class object, or a rescue naming the first one would
  // miss later errors.
  EXPECT_EQ(error_class_for(ST_OBJECT_DELETED), deleted);
  VALUE null_reference = error_class_for(ST_NULL_REFERENCE);
  EXPECT_EQ(to_std(rb_class_name(null_reference)), "NullReferenceError");
  EXPECT_EQ(error_class_for(ST_NULL_REFERENCE), null_reference);
}

TEST(ArgumentErrorText, PrefixAndNullMethodName) {
  // A value that looks like a format directive shows that the text is copied into the message, not
  // interpreted.
  VALUE given = rb_str_new_cstr("%s");
  // The printed position is one less than the number passed: 2 reads as "argument 1", and 1 as
  // "argument 0".
  EXPECT_EQ(to_std(argument_error_text(nullptr, "int", nullptr, 2, given)),
            "Expected argument 1 of type int, but got String \"%s\"");
  EXPECT_EQ(to_std(argument_error_text("pre: ", "int", "m", 1, given)),
            "pre: Expected argument 0 of type int, but got String \"%s\"\n\tin SWIG method 'm'");
}

TEST(CstringToValue, NullEmptyAndEncoding) {
  EXPECT_TRUE(NIL_P(cstring_to_value(nullptr)));
  VALUE empty = cstring_to_value("");
  ASSERT_TRUE(RB_TYPE_P(empty, T_STRING));
  EXPECT_EQ(RSTRING_LEN(empty), 0);
  VALUE external = rb_funcall(rb_path2class("Encoding"), rb_intern("default_external"), 0);
  EXPECT_EQ(rb_funcall(empty, rb_intern("encoding"), 0), external);
}

TEST(CharPointerType, CachedRecordOfTheTable) {
  // Compares addresses, not names: the result must be the module table's own record, not an equal
  // one.
  EXPECT_EQ(char_pointer_type(), velquinWrp_module::type<char>());
  EXPECT_STREQ(char_pointer_type()->name, "_p_char");
}

TEST(TestIFNew, NoStorageRaisesNoMemoryError) {
  VALUE klass = class_state<TestIF>::binding.ruby_class;
  fail_nothrow_new = true;
  // raised_by hands the exception back as a value, so control reaches the reset on the next line.
  // The reset comes before the assertions because a failing ASSERT leaves the test at once.
  VALUE error = raised_by([&] { rb_class_new_instance(0, nullptr, klass); });
  fail_nothrow_new = false;
  ASSERT_FALSE(NIL_P(error));
  EXPECT_TRUE(RTEST(rb_obj_is_kind_of(error, rb_eNoMemError)));
  // Allocating again shows that the failure left the class usable.
  EXPECT_TRUE(NIL_P(raised_by([&] { rb_class_new_instance(0, nullptr, klass); })));
}

}  // namespace

int main(int argc, char** argv) { return run_embedded_suite(argc, argv); }
