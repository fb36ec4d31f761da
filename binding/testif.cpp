// VelquinWrp::TestIF: the bodies of its methods and the one table that describes them.
#include "binding/testif.h"

#include "velquin/TestIF.h"

class_binding testif_binding = {Qnil, 0, nullptr, nullptr, 0};

namespace {

struct plus_int {
  static constexpr char name[] = "plus_int";
  static int body(TestIF* self, int a, int b) { return self->plus_int(a, b); }
};

struct plus_char {
  static constexpr char name[] = "plus_char";
  static const char* body(TestIF* self, const char* a, const char* b) { return self->plus_char(a, b); }
};

const method_def testif_methods[] = {
    constructor_row<testif_class, TestIF>(),
    method_row<testif_class, plus_int>(),
    method_row<testif_class, plus_char>(),
};

}  // namespace

// delete of a TestIF allocates nothing and calls no Ruby, so it may run during the GC's sweep; TestIF
// objects share no state, so calls on several Ractors at once are sound as long as the library keeps
// its own promise of thread safety.
const class_def testif_class = {"TestIF",
                                TYPE_TESTIF,
                                "TestIF *",
                                &testif_binding,
                                allocate_instance<testif_class>,
                                nullptr,
                                delete_object<TestIF>,
                                0,
                                native_size<TestIF>,
                                true,
                                true,
                                testif_methods,
                                std::size(testif_methods)};
