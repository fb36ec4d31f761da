// Test-only extension VelquinRingFixture: publishes hand-made, deliberately broken records as the runtime
// ring, so the ring inspector's checks can be exercised in an interpreter where no real module is loaded.
// The anchor is a data object of either kind, as modules of either object mode publish it; newer headers
// deprecate making the untyped one.
#define RUBY_UNTYPED_DATA_WARNING 0

#include <cstring>

#include "runtime/type_registry.h"

namespace {

cast_link end_link = {nullptr, nullptr, nullptr, nullptr};

void* shift_pointer(void* ptr, int*) { return ptr; }

// A healthy module: sorted, null-ended, consistent casts, Alpha bound to a real class.
type_record alpha = {"_p_Alpha", "Alpha *", nullptr, nullptr, nullptr, 0};
type_record beta = {"_p_Beta", "Beta *", nullptr, nullptr, nullptr, 0};
cast_link alpha_casts[3] = {};
cast_link beta_casts[2] = {};
class_binding alpha_binding = {Qnil, 0, nullptr, nullptr, 1};
type_record* healthy_types[] = {&alpha, &beta, nullptr};
module_record healthy = {healthy_types, 2, nullptr, nullptr, nullptr, nullptr};

// A healthy neighbour: its table shares the healthy module's Beta record, and Gamma accepts an Alpha.
type_record gamma_record = {"_p_Gamma", "Gamma *", nullptr, nullptr, nullptr, 0};
cast_link gamma_casts[3] = {};
type_record* neighbour_types[] = {&beta, &gamma_record, nullptr};
module_record neighbour = {neighbour_types, 2, nullptr, nullptr, nullptr, nullptr};

// Names out of strcmp order.
type_record zulu = {"_p_Zulu", "Zulu *", nullptr, nullptr, nullptr, 0};
type_record yankee = {"_p_Yankee", "Yankee *", nullptr, nullptr, nullptr, 0};
type_record* unsorted_types[] = {&zulu, &yankee, nullptr};
module_record unsorted = {unsorted_types, 2, nullptr, nullptr, nullptr, nullptr};

// One entry, then a record where the null end should be.
type_record tango = {"_p_Tango", "Tango *", nullptr, nullptr, nullptr, 0};
type_record* unterminated_types[] = {&tango, &zulu};
module_record unterminated = {unterminated_types, 1, nullptr, nullptr, nullptr, nullptr};

// The second link's prev does not point back at the first.
type_record papa = {"_p_Papa", "Papa *", nullptr, nullptr, nullptr, 0};
cast_link papa_casts[2] = {};
type_record* prev_next_types[] = {&papa, nullptr};
module_record prev_next = {prev_next_types, 1, nullptr, nullptr, nullptr, nullptr};

// Two links for the same source type.
type_record delta = {"_p_Delta", "Delta *", nullptr, nullptr, nullptr, 0};
type_record echo = {"_p_Echo", "Echo *", nullptr, nullptr, nullptr, 0};
cast_link delta_casts[2] = {};
type_record* duplicate_types[] = {&delta, nullptr};
module_record duplicate = {duplicate_types, 1, nullptr, nullptr, nullptr, nullptr};

// Bindings whose class VALUE is no Class: an immediate, and a heap object of another class.
type_record india = {"_p_India", "India *", nullptr, nullptr, nullptr, 0};
class_binding integer_binding = {INT2FIX(42), 0, nullptr, nullptr, 0};
type_record* integer_class_types[] = {&india, nullptr};
module_record integer_class = {integer_class_types, 1, nullptr, nullptr, nullptr, nullptr};

type_record sierra = {"_p_Sierra", "Sierra *", nullptr, nullptr, nullptr, 0};
class_binding string_binding = {Qnil, 0, nullptr, nullptr, 0};
type_record* string_class_types[] = {&sierra, nullptr};
module_record string_class = {string_class_types, 1, nullptr, nullptr, nullptr, nullptr};

// Ring shapes: one that ends in null, one that loops without returning to the anchor's module.
type_record* no_types[] = {nullptr};
module_record open_end = {no_types, 0, nullptr, nullptr, nullptr, nullptr};
module_record loop_first = {no_types, 0, nullptr, nullptr, nullptr, nullptr};
module_record loop_second = {no_types, 0, nullptr, nullptr, nullptr, nullptr};

// Longer than the inspector walks; made on demand and kept for the life of the process.
const long endless_length = 10050;

VALUE anchor = Qnil;
bool published = false;
// The typed anchor's type: no mark, no free, as the untyped one; its data pointer is the module record.
rb_data_type_t anchor_type = {};

void link_list(cast_link* links, long count) {
  for (long i = 0; i < count; ++i) {
    links[i].next = i + 1 < count ? &links[i + 1] : nullptr;
    links[i].prev = i > 0 ? &links[i - 1] : nullptr;
  }
}

void build_records(VALUE fixture) {
  alpha_casts[0] = {&alpha, nullptr, nullptr, nullptr};
  alpha_casts[1] = {&beta, shift_pointer, nullptr, nullptr};
  alpha_casts[2] = end_link;
  link_list(alpha_casts, 2);
  alpha.casts = alpha_casts;
  beta_casts[0] = {&beta, nullptr, nullptr, nullptr};
  beta_casts[1] = end_link;
  beta.casts = beta_casts;
  rb_gc_register_address(&alpha_binding.ruby_class);
  alpha_binding.ruby_class = rb_define_class_under(fixture, "Alpha", rb_cObject);
  alpha.binding = &alpha_binding;

  gamma_casts[0] = {&gamma_record, nullptr, nullptr, nullptr};
  gamma_casts[1] = {&alpha, nullptr, nullptr, nullptr};
  gamma_casts[2] = end_link;
  link_list(gamma_casts, 2);
  gamma_record.casts = gamma_casts;

  papa_casts[0] = {&papa, nullptr, &papa_casts[1], nullptr};
  papa_casts[1] = {&tango, nullptr, nullptr, nullptr};
  papa.casts = papa_casts;

  delta_casts[0] = {&echo, nullptr, nullptr, nullptr};
  delta_casts[1] = {&echo, nullptr, nullptr, nullptr};
  link_list(delta_casts, 2);
  delta.casts = delta_casts;

  india.binding = &integer_binding;
  rb_gc_register_address(&string_binding.ruby_class);
  string_binding.ruby_class = rb_str_new_cstr("not a class");
  sierra.binding = &string_binding;
}

struct scenario {
  const char* name;
  module_record* module;
};

const scenario scenarios[] = {
    {"unsorted", &unsorted},   {"unterminated", &unterminated},   {"prev_next", &prev_next},
    {"duplicate", &duplicate}, {"integer_class", &integer_class}, {"string_class", &string_class},
    {"neighbour", &neighbour},
};

module_record* scenario_module(VALUE name) {
  const char* wanted = StringValueCStr(name);
  for (const scenario& s : scenarios) {
    if (std::strcmp(s.name, wanted) == 0) return s.module;
  }
  return nullptr;
}

// Appends the ring shapes after *tail; returns true when the ring is then left as it is.
bool append_shape(const char* name, module_record** tail) {
  if (std::strcmp(name, "open") == 0) {
    (*tail)->next = &open_end;
    open_end.next = nullptr;
    return true;
  }
  if (std::strcmp(name, "loop") == 0) {
    (*tail)->next = &loop_first;
    loop_first.next = &loop_second;
    loop_second.next = &loop_first;
    return true;
  }
  if (std::strcmp(name, "endless") == 0) {
    module_record* chain = static_cast<module_record*>(ruby_xcalloc(endless_length, sizeof(module_record)));
    for (long i = 0; i < endless_length; ++i) {
      chain[i].types = no_types;
      chain[i].next = i + 1 < endless_length ? &chain[i + 1] : &chain[0];
    }
    (*tail)->next = chain;
    return true;
  }
  return false;
}

enum anchor_kind { untyped_anchor, typed_anchor, embedded_anchor, misnamed_anchor };

// The anchor publish's options ask for: anchor: :untyped (the default), :typed, or :embedded, a typed
// object whose data lives in the object itself (only where the headers know embedded typed objects), or
// :misnamed, a typed object of the anchor class whose type has another name; the last two break the
// conventions.
anchor_kind anchor_asked(VALUE options) {
  if (NIL_P(options)) return untyped_anchor;
  ID keys[] = {rb_intern("anchor")};
  VALUE values[1];
  rb_get_kwargs(options, keys, 0, 1, values);
  if (values[0] == Qundef || values[0] == ID2SYM(rb_intern("untyped"))) return untyped_anchor;
  if (values[0] == ID2SYM(rb_intern("typed"))) return typed_anchor;
  if (values[0] == ID2SYM(rb_intern("misnamed"))) return misnamed_anchor;
  if (values[0] == ID2SYM(rb_intern("embedded"))) {
#if defined(TYPED_DATA_EMBEDDED)
    return embedded_anchor;
#else
    rb_raise(rb_eNotImpError, "these headers know no embedded typed objects");
#endif
  }
  rb_raise(rb_eArgError, "anchor: must be :untyped, :typed, :embedded or :misnamed");
}

// VelquinRingFixture.publish(*names, anchor: :untyped): the healthy module, then each named one, as the
// published ring, behind an anchor of the kind asked for.
VALUE fixture_publish(int argc, VALUE* argv, VALUE fixture) {
  VALUE names;
  VALUE options;
  rb_scan_args(argc, argv, "*:", &names, &options);
  anchor_kind kind = anchor_asked(options);
  if (published) rb_raise(rb_eRuntimeError, "the fixture ring is published already");
  published = true;
  build_records(fixture);
  module_record* tail = &healthy;
  bool shaped = false;
  for (long i = 0; i < RARRAY_LEN(names) && !shaped; ++i) {
    VALUE name = rb_ary_entry(names, i);
    module_record* module = scenario_module(name);
    if (module) {
      tail->next = module;
      tail = module;
    } else if (!append_shape(StringValueCStr(name), &tail)) {
      rb_raise(rb_eArgError, "no fixture scenario %s", StringValueCStr(name));
    } else {
      shaped = true;
    }
  }
  if (!shaped) tail->next = &healthy;

  // Published the way the runtime does it: a data object bound to a read-only global.
  VALUE klass = rb_define_class(contract::anchor_class, rb_cObject);
  rb_undef_alloc_func(klass);
  rb_gc_register_address(&anchor);
  anchor_type.wrap_struct_name = contract::anchor_class;
  if (kind == typed_anchor || kind == misnamed_anchor) {
    if (kind == misnamed_anchor) anchor_type.wrap_struct_name = "swig_runtime_data_v2";
    anchor = TypedData_Wrap_Struct(klass, &anchor_type, &healthy);
  } else if (kind == embedded_anchor) {
#if defined(TYPED_DATA_EMBEDDED)
    anchor_type.flags = RUBY_TYPED_EMBEDDABLE | RUBY_TYPED_FREE_IMMEDIATELY;
    anchor = rb_data_typed_object_zalloc(klass, sizeof(module_record), &anchor_type);
#endif
  } else {
#ifdef Data_Wrap_Struct
    anchor = rb_data_object_wrap(klass, &healthy, nullptr, nullptr);
#else
    // Interpreters without the untyped API: every module there publishes a typed anchor.
    anchor = TypedData_Wrap_Struct(klass, &anchor_type, &healthy);
#endif
  }
  rb_define_readonly_variable(contract::anchor_global, &anchor);
  return ULL2NUM(reinterpret_cast<uintptr_t>(&healthy));
}

// VelquinRingFixture.record_addresses: name => address of the fixture's records, to match messages.
VALUE fixture_record_addresses(VALUE) {
  VALUE result = rb_hash_new();
  const type_record* records[] = {&alpha, &beta,  &gamma_record, &zulu,  &yankee, &tango,
                                  &papa,  &delta, &echo,         &india, &sierra};
  for (const type_record* record : records) {
    rb_hash_aset(result, rb_str_new_cstr(record->name), ULL2NUM(reinterpret_cast<uintptr_t>(record)));
  }
  return result;
}

}  // namespace

extern "C" {
RUBY_FUNC_EXPORTED void Init_velquinRingFixture(void);
}

void Init_velquinRingFixture(void) {
  VALUE fixture = rb_define_module("VelquinRingFixture");
  rb_define_module_function(fixture, "publish", fixture_publish, -1);
  rb_define_module_function(fixture, "record_addresses", fixture_record_addresses, 0);
}
