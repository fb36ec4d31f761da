// VelquinWrp::TestIF: its methods, one row each, and how its objects live. The documentation is in
// testif_doc.rb beside this file.
#include "binding/testif.h"

#include "velquin/TestIF.h"

namespace {

// clang-format off
constexpr std::tuple testif_methods{
    constructor(),
    method<&TestIF::plus_int>("plus_int"),
    method<&TestIF::plus_char>("plus_char"),
};
// clang-format on

}  // namespace

// delete of a TestIF allocates nothing and calls no Ruby, so it may run during the GC's sweep; TestIF
// objects share no state, so calls on several Ractors at once are sound as long as the library keeps
// its own promise of thread safety.
const class_def native_type<TestIF>::ruby_class =
    bound_class<TestIF>("TestIF").owned_objects().free_immediately().ractor_safe().methods<testif_methods>();
