// A second extension module of the same runtime conventions, used only by the tests: it owns a
// tracked "_p_Widget" type, a "_p_Gadget" accepted as a Widget through a converter, a "_p_Sprocket"
// of its own class accepted as a Widget unchanged, a "_p_Label" accepted as a "_p_char" through a
// converter, and "_p_char", and exposes runtime operations and the ring to Ruby.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/anchor.h"
#include "runtime/call.h"
#include "runtime/conversions.h"
#include "runtime/errors.h"
#include "runtime/module_table.h"
#include "runtime/pointers.h"
#include "runtime/runtime_init.h"
#include "runtime/runtime_module.h"
#include "runtime/tracking.h"
#include "test/crossmod/stores.h"

namespace {

struct widget {
  long id;
};

// A Gadget holds its Widget behind a header, so the cast has to move the pointer.
struct gadget {
  long header;
  widget part;
};

void* gadget_to_widget(void* ptr, int*) { return &static_cast<gadget*>(ptr)->part; }

// A Sprocket is a Widget as it is: its link has no converter.
struct sprocket : widget {};

// A Label's text follows a 4-byte header, so its cast to a text has to move the pointer as well.
struct label {};
const std::size_t label_header = 4;
void* label_to_text(void* ptr, int*) { return static_cast<char*>(ptr) + label_header; }

}  // namespace

template <>
struct native_type<gadget> {
  static constexpr char name[] = "_p_Gadget";
  static constexpr char readable_name[] = "Gadget *";
};

template <>
struct native_type<label> {
  static constexpr char name[] = "_p_Label";
  static constexpr char readable_name[] = "Label *";
};

template <>
struct native_type<sprocket> {
  static constexpr char name[] = "_p_Sprocket";
  static constexpr char readable_name[] = "Sprocket *";
  static const class_def ruby_class;
};

template <>
struct native_type<widget> {
  static constexpr char name[] = "_p_Widget";
  static constexpr char readable_name[] = "Widget *|Widget const *";
  static const class_def ruby_class;
};

// Sprocket is bound before Widget, so that binding Widget leaves the Sprocket record to its own class.
using cross_module = module_list<
    classes<sprocket, widget>, pointer_types<gadget, label, char>,
    casts<cast<widget, gadget, gadget_to_widget>, cast<widget, sprocket>, cast<char, label, label_to_text>>>;

namespace {

const int widget_count = 64;
widget widgets[widget_count];
long destroyed_widgets = 0;

void widget_destroy(void* ptr) {
  ++destroyed_widgets;
  tracking_remove(ptr);
}

// Widget#weighted(factor): a method of another arity, with an argument of another kind.
double weighted(widget* self, double factor) { return static_cast<double>(self->id) * factor; }

constexpr std::tuple widget_methods{method<&weighted>("weighted")};

}  // namespace

// Widgets come only from wrapping: no allocation function. widget_destroy changes the tracking Hash, so
// it must not run during sweep.
const class_def native_type<widget>::ruby_class =
    bound_class<widget>("Widget").destroy(widget_destroy).tracked().methods<widget_methods>();

namespace {
// Sprockets come only from wrapping, own nothing and are not tracked; their binding has a mark function
// (which marks nothing), unlike Widget's.
void sprocket_mark(void*) {}
}  // namespace

const class_def native_type<sprocket>::ruby_class =
    bound_class<sprocket>("Sprocket").mark(sprocket_mark).free_immediately().ractor_safe();

namespace {

// Texts handed out as char pointers; kept reachable for the life of the process.
const int text_capacity = 4096;
char* texts[text_capacity];
int text_count = 0;

#if RUBY_API_VERSION_CODE >= 30400
// Where the interpreter frees everything at exit, the texts go before it: no wrapper of one frees it.
void free_texts(ruby_vm_t*) {
  for (int i = 0; i < text_count; ++i) ruby_xfree(texts[i]);
  text_count = 0;
}
#endif

VALUE address_of(const void* p) { return ULL2NUM(reinterpret_cast<uintptr_t>(p)); }
void* pointer_from(VALUE address) { return reinterpret_cast<void*>(NUM2ULL(address)); }

type_record* type_named(VALUE name) {
  if (NIL_P(name)) return nullptr;
  type_record* type = find_type(own_module(), own_module(), StringValueCStr(name));
  if (type == nullptr) rb_raise(rb_eArgError, "no type %s in the ring", StringValueCStr(name));
  return type;
}

widget* widget_at(VALUE index) {
  long i = NUM2LONG(index);
  if (i < 0 || i >= widget_count) rb_raise(rb_eIndexError, "no widget %ld", i);
  widgets[i].id = i;
  return &widgets[i];
}

// VelquinCross.widget(i, own = false): wraps widget i (tracked).
VALUE cross_widget(int argc, VALUE* argv, VALUE) {
  rb_check_arity(argc, 1, 2);
  int flags = (argc == 2 && RTEST(argv[1])) ? PTR_OWN : 0;
  return wrap_pointer(widget_at(argv[0]), cross_module::type<widget>(), flags);
}

VALUE cross_destroyed_widgets(VALUE) { return LONG2NUM(destroyed_widgets); }

// VelquinCross.char_pointer(str): a SWIG::TYPE_p_char wrapping a private NUL-terminated copy.
VALUE cross_char_pointer(VALUE, VALUE text) {
  const char* chars = StringValueCStr(text);
  if (text_count == text_capacity) rb_raise(rb_eRuntimeError, "out of test texts");
  char* copy = static_cast<char*>(ruby_xmalloc(std::strlen(chars) + 1));
  std::strcpy(copy, chars);
  texts[text_count++] = copy;
  return wrap_pointer(copy, cross_module::type<char>(), 0);
}

// VelquinCross.long_text(length): a SWIG::TYPE_p_char for a text of length "x"s, made of one chunk of
// memory mapped again and again, so that texts beyond 2 GiB cost almost no memory. Kept for the
// life of the process; one per process.
const std::size_t text_chunk = 1 << 20;
char* long_text = nullptr;

// Maps the text; false (with errno set) when the system refuses, after releasing what it took.
bool map_long_text(std::size_t length, char** out) {
  std::size_t chunks = length / text_chunk + 1;  // the last one holds the rest and the NUL
  int fd = memfd_create("velquin-long-text", 0);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, static_cast<off_t>(2 * text_chunk)) == 0;
  void* pattern = ok ? mmap(nullptr, 2 * text_chunk, PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (pattern != MAP_FAILED) {
    char* bytes = static_cast<char*>(pattern);
    memset(bytes, 'x', text_chunk + length % text_chunk);
    bytes[text_chunk + length % text_chunk] = '\0';
    munmap(pattern, 2 * text_chunk);
  }
  ok = pattern != MAP_FAILED;
  void* base = ok ? mmap(nullptr, chunks * text_chunk, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                  : MAP_FAILED;
  ok = base != MAP_FAILED;
  char* text = static_cast<char*>(base);
  for (std::size_t i = 0; ok && i < chunks; ++i) {
    off_t offset = i + 1 < chunks ? 0 : static_cast<off_t>(text_chunk);
    ok = mmap(text + i * text_chunk, text_chunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, offset) != MAP_FAILED;
  }
  int saved = errno;
  if (!ok && base != MAP_FAILED) munmap(base, chunks * text_chunk);
  close(fd);
  errno = saved;
  *out = text;
  return ok;
}

VALUE cross_long_text(VALUE, VALUE length_value) {
  std::size_t length = NUM2SIZET(length_value);
  if (long_text) rb_raise(rb_eRuntimeError, "the long text exists already");
  if (!map_long_text(length, &long_text)) {
    long_text = nullptr;
    rb_sys_fail("mapping the long text");
  }
  return wrap_pointer(long_text, cross_module::type<char>(), 0);
}

// VelquinCross.label(str): a SWIG::TYPE_p_Label wrapping a private copy of str behind a header.
VALUE cross_label(VALUE, VALUE text) {
  const char* chars = StringValueCStr(text);
  if (text_count == text_capacity) rb_raise(rb_eRuntimeError, "out of test texts");
  char* label = static_cast<char*>(ruby_xmalloc(label_header + std::strlen(chars) + 1));
  memcpy(label, "LBL:", label_header);
  std::strcpy(label + label_header, chars);
  texts[text_count++] = label;
  return wrap_pointer(label, cross_module::type<struct label>(), 0);
}

// VelquinCross.sprocket(i): a VelquinCross::Sprocket wrapping sprocket i, which is a Widget of id 100 + i.
sprocket sprockets[8];
VALUE cross_sprocket(VALUE, VALUE index) {
  long i = NUM2LONG(index);
  if (i < 0 || i >= 8) rb_raise(rb_eIndexError, "no sprocket %ld", i);
  sprockets[i].id = 100 + i;
  return rb_ary_new_from_args(2, wrap_pointer(&sprockets[i], cross_module::type<sprocket>(), 0),
                              address_of(&sprockets[i]));
}

// VelquinCross.rebind(type_name, class_name): binds the record in use for the type to a class
// VelquinCross::<class_name> of its own (no allocation, mark, destroy or tracking), as a module loaded
// later that brings a binding for the type does. A class made by an earlier rebind is reused with its
// binding, so that one class can be bound to several records. Returns the class.
class_binding rebindings[4];
int rebinding_count = 0;
VALUE extension_module = Qnil;
VALUE cross_rebind(VALUE, VALUE name, VALUE class_name) {
  type_record* type = type_named(name);
  ID id = rb_intern_str(class_name);
  for (int i = 0; i < rebinding_count; ++i) {
    if (rb_const_defined_at(extension_module, id) &&
        rb_const_get_at(extension_module, id) == rebindings[i].ruby_class) {
      bind_type_to_class(type, &rebindings[i]);
      return rebindings[i].ruby_class;
    }
  }
  if (rebinding_count == 4) rb_raise(rb_eRuntimeError, "out of test bindings");
  VALUE klass = rb_define_class_id_under(extension_module, id, rb_cObject);
  rb_undef_alloc_func(klass);
  class_binding* binding = &rebindings[rebinding_count++];
  rb_gc_register_address(&binding->ruby_class);
  *binding = {klass, 0, nullptr, nullptr, 0};
  bind_type_to_class(type, binding);
  return klass;
}

// VelquinCross.text_value(pointer): the runtime's result conversion of the text a char pointer holds.
VALUE cross_text_value(VALUE, VALUE pointer) {
  char* text = nullptr;
  int marker = ALLOC_BORROWED;
  if (!status_ok(value_to_cstring(pointer, &text, nullptr, &marker))) rb_raise(rb_eTypeError, "not a text");
  return cstring_to_value(text);
}

// VelquinCross.wrap(address, type_name, flags): wrap_pointer on a raw address.
VALUE cross_wrap(VALUE, VALUE address, VALUE name, VALUE flags) {
  return wrap_pointer(pointer_from(address), type_named(name), NUM2INT(flags));
}

// VelquinCross.unwrap(obj, type_name or nil, flags): [status, address, had_free_function].
VALUE cross_unwrap(VALUE, VALUE object, VALUE name, VALUE flags) {
  type_record* type = type_named(name);
  void* out = nullptr;
  data_func free_func = nullptr;
  int status = unwrap_pointer(object, &out, type, NUM2INT(flags), &free_func);
  return rb_ary_new_from_args(3, INT2NUM(status), address_of(out), free_func ? Qtrue : Qfalse);
}

VALUE cross_text_at(VALUE, VALUE address) { return rb_str_new_cstr(static_cast<const char*>(pointer_from(address))); }

VALUE cross_tracking_add(VALUE, VALUE address, VALUE object) {
  tracking_add(pointer_from(address), object);
  return Qnil;
}
VALUE cross_tracking_lookup(VALUE, VALUE address) { return tracking_lookup(pointer_from(address)); }
VALUE cross_tracking_remove(VALUE, VALUE address) {
  tracking_remove(pointer_from(address));
  return Qnil;
}
// VelquinCross.age_entry(wrapper, number): writes number into the tracked wrapper's cell and its Hash
// entry, as a compaction that moved it would leave them (Ruby 3.1 never moves tracked wrappers).
VALUE cross_age_entry(VALUE, VALUE object, VALUE number) {
  VALUE cell = rb_ivar_get(object, rb_intern(contract::tracked_as_ivar));
  if (!RB_TYPE_P(cell, T_ARRAY)) rb_raise(rb_eArgError, "not a tracked wrapper");
  rb_ary_store(cell, 0, number);
  VALUE trackings = rb_ivar_get(runtime_module(), rb_intern(contract::trackings_ivar));
  rb_hash_aset(trackings, pointer_key(data_object_pointer(object)), number);
  return Qnil;
}

// [removals queued, pointers with a record] of the tracking queue.
VALUE cross_tracking_queue(VALUE) {
  tracking_queue_state state = tracking_queue();
  return rb_ary_new_from_args(2, SIZET2NUM(state.queued), SIZET2NUM(state.records));
}
VALUE cross_pointer_key(VALUE, VALUE address) { return pointer_key(pointer_from(address)); }

VALUE cross_error_class_for(VALUE, VALUE status) { return error_class_for(NUM2INT(status)); }
VALUE cross_roots_registered(VALUE) { return SIZET2NUM(ractor_rules::roots_registered()); }
VALUE cross_error_classes_at_load(VALUE) { return error_classes_at_load ? Qtrue : Qfalse; }
// VelquinCross.define_probe(kind): defines a method, or registers a root, from wherever it is called,
// through the runtime's own calls: off the main Ractor a build following Ruby 4.1's rules stops there.
VALUE probe_root = Qnil;
VALUE cross_probe(VALUE) { return Qnil; }
VALUE cross_define_probe(VALUE, VALUE kind) {
  if (rb_sym2id(kind) == rb_intern("root")) {
    rb_gc_register_address(&probe_root);
  } else {
    rb_define_module_function(extension_module, "probe", cross_probe, 0);
  }
  return Qnil;
}

VALUE cross_argument_error_text(VALUE, VALUE type, VALUE method, VALUE argn, VALUE given) {
  return argument_error_text("", StringValueCStr(type), NIL_P(method) ? nullptr : StringValueCStr(method),
                             NUM2INT(argn), given);
}

VALUE cross_value_to_int(VALUE, VALUE value) {
  int out = 0;
  int status = value_to_int(value, &out);
  return rb_ary_new_from_args(2, INT2NUM(status), INT2NUM(out));
}

VALUE cross_value_to_long(VALUE, VALUE value) {
  long out = 0;
  int status = value_to_long(value, &out);
  return rb_ary_new_from_args(2, INT2NUM(status), LONG2NUM(out));
}

// [status, address, size, marker] of value_to_cstring with a borrowing marker.
VALUE cross_value_to_cstring(VALUE, VALUE value) {
  char* out = nullptr;
  std::size_t size = 0;
  int marker = ALLOC_BORROWED;
  int status = value_to_cstring(value, &out, &size, &marker);
  return rb_ary_new_from_args(4, INT2NUM(status), address_of(out), SIZET2NUM(size), INT2NUM(marker));
}

VALUE cross_string_address(VALUE, VALUE text) { return address_of(RSTRING_PTR(text)); }

VALUE cross_module_address(VALUE) { return address_of(own_module()); }
// In table order, which is the mangled names' order.
VALUE cross_own_records(VALUE) {
  VALUE records = rb_ary_new();
  for (std::size_t i = 0; i < cross_module::table::count; ++i)
    rb_ary_push(records, address_of(&cross_module::storage.records[i]));
  return records;
}
VALUE cross_types(VALUE) {
  VALUE types = rb_ary_new();
  for (std::size_t i = 0; i < cross_module::table::count; ++i)
    rb_ary_push(types, address_of(cross_module::storage.table[i]));
  return types;
}

// VelquinCross.gadget(i): a Gadget pointer wrapper, and the address of its Widget part.
gadget gadgets[8];
VALUE cross_gadget(VALUE, VALUE index) {
  long i = NUM2LONG(index);
  if (i < 0 || i >= 8) rb_raise(rb_eIndexError, "no gadget %ld", i);
  return rb_ary_new_from_args(2, wrap_pointer(&gadgets[i], cross_module::type<gadget>(), 0),
                              address_of(&gadgets[i].part));
}

// The ring as Ruby data: per module its address and per type [name, address, [cast source names]].
VALUE describe_type(const type_record* type) {
  VALUE casts = rb_ary_new();
  for (const cast_link* link = type->casts; link; link = link->next)
    rb_ary_push(casts, rb_str_new_cstr(link->type->name));
  return rb_ary_new_from_args(3, rb_str_new_cstr(type->name), address_of(type), casts);
}

VALUE cross_ring(VALUE) {
  VALUE modules = rb_ary_new();
  module_record* head = fetch_shared_module();
  if (head == nullptr) return modules;
  module_record* module = head;
  do {
    VALUE entries = rb_ary_new();
    for (std::size_t i = 0; i < module->size; ++i) rb_ary_push(entries, describe_type(module->types[i]));
    rb_ary_push(modules, rb_ary_new_from_args(2, address_of(module), entries));
    module = module->next;
  } while (module != head);
  return modules;
}

// Check of cast-list links: every next's prev is the link itself, and the head has no prev.
VALUE cross_casts_consistent(VALUE, VALUE address) {
  const type_record* type = static_cast<const type_record*>(pointer_from(address));
  if (type->casts && type->casts->prev) return Qfalse;
  for (const cast_link* link = type->casts; link; link = link->next) {
    if (link->next && link->next->prev != link) return Qfalse;
  }
  return Qtrue;
}

// Data objects that are no wrappers, whose data pointer is a secret text: of class
// VelquinCross::Foreign, typed (without the convention's marker) or, in untyped mode, untyped.
char foreign_secret[] = "secret";
VALUE foreign_class = Qnil;
rb_data_type_t foreign_type;

VALUE cross_foreign_data(VALUE, VALUE typed) {
  VALUE object;
  if (RTEST(typed)) {
    foreign_type.wrap_struct_name = "VelquinCross::Foreign";
    object = rb_data_typed_object_wrap(foreign_class, foreign_secret, &foreign_type);
  } else if (!data_objects_typed) {
    object = data_object_new(foreign_class, foreign_secret, "_p_char", nullptr, nullptr);
  } else {
    rb_raise(rb_eNotImpError, "a typed-mode module makes no untyped data objects");
  }
  return rb_ary_new_from_args(2, object, address_of(foreign_secret));
}

// An untyped object's mark function: the first word after RBasic (typed-mode headers have no RData).
data_func untyped_mark_func(VALUE object) {
  data_func mark;
  memcpy(&mark, reinterpret_cast<char*>(object) + sizeof(struct RBasic), sizeof mark);
  return mark;
}

// How the runtime reads a data object: {typed:, embedded:, pointer:, wrapper:, type_name:, free:, mark:,
// wb_protected:}.
VALUE cross_layout(VALUE, VALUE object) {
  if (!RB_TYPE_P(object, T_DATA)) rb_raise(rb_eTypeError, "not a data object");
  VALUE h = rb_hash_new();
  bool typed = RTYPEDDATA_P(object);
  bool embedded = typed && typed_data_embedded(object);
  rb_hash_aset(h, ID2SYM(rb_intern("typed")), typed ? Qtrue : Qfalse);
  rb_hash_aset(h, ID2SYM(rb_intern("embedded")), embedded ? Qtrue : Qfalse);
  rb_hash_aset(h, ID2SYM(rb_intern("pointer")), embedded ? Qnil : address_of(data_object_pointer(object)));
  rb_hash_aset(h, ID2SYM(rb_intern("wrapper")), data_object_is_wrapper(object) ? Qtrue : Qfalse);
  rb_hash_aset(h, ID2SYM(rb_intern("type_name")),
               typed ? rb_str_new_cstr(RTYPEDDATA_TYPE(object)->wrap_struct_name) : Qnil);
  rb_hash_aset(h, ID2SYM(rb_intern("free")), address_of(reinterpret_cast<const void*>(data_object_free_func(object))));
  // The mark function and, for typed objects, the write-barrier protection their type declares.
  data_func mark = typed ? RTYPEDDATA_TYPE(object)->function.dmark : untyped_mark_func(object);
  rb_hash_aset(h, ID2SYM(rb_intern("mark")), address_of(reinterpret_cast<const void*>(mark)));
  rb_hash_aset(h, ID2SYM(rb_intern("wb_protected")),
               typed ? ((RTYPEDDATA_TYPE(object)->flags & RUBY_TYPED_WB_PROTECTED) ? Qtrue : Qfalse) : Qnil);
  return h;
}

VALUE cross_typed(VALUE) { return data_objects_typed ? Qtrue : Qfalse; }
VALUE cross_widget_destroy_address(VALUE) { return address_of(reinterpret_cast<const void*>(widget_destroy)); }
VALUE cross_sprocket_mark_address(VALUE) { return address_of(reinterpret_cast<const void*>(sprocket_mark)); }

VALUE cross_bound_class(VALUE, VALUE address) {
  const type_record* type = static_cast<const type_record*>(pointer_from(address));
  return binding_of(type) ? binding_of(type)->ruby_class : Qnil;
}

}  // namespace

extern "C" {
RUBY_FUNC_EXPORTED void Init_velquinCross(void);
}

void Init_velquinCross(void) {
  VALUE m = cross_module::init("VelquinCross");
  rb_gc_register_address(&extension_module);
  extension_module = m;
  rb_gc_register_address(&foreign_class);
  foreign_class = rb_define_class_under(m, "Foreign", rb_cObject);
  rb_undef_alloc_func(foreign_class);
  define_store_classes(m);
#if RUBY_API_VERSION_CODE >= 30400
  if (ruby_free_at_exit_p()) ruby_vm_at_exit(free_texts);
#endif
  rb_define_module_function(m, "destroyed_widgets", cross_destroyed_widgets, 0);
  rb_define_module_function(m, "char_pointer", cross_char_pointer, 1);
  rb_define_module_function(m, "long_text", cross_long_text, 1);
  rb_define_module_function(m, "text_value", cross_text_value, 1);
  rb_define_module_function(m, "label", cross_label, 1);
  rb_define_module_function(m, "rebind", cross_rebind, 2);
  rb_define_module_function(m, "wrap", cross_wrap, 3);
  rb_define_module_function(m, "text_at", cross_text_at, 1);
  rb_define_module_function(m, "tracking_add", cross_tracking_add, 2);
  rb_define_module_function(m, "tracking_remove", cross_tracking_remove, 1);
  rb_define_module_function(m, "tracking_queue", cross_tracking_queue, 0);
  rb_define_module_function(m, "age_entry", cross_age_entry, 2);
  rb_define_module_function(m, "pointer_key", cross_pointer_key, 1);
  rb_define_module_function(m, "argument_error_text", cross_argument_error_text, 4);
  rb_define_module_function(m, "value_to_int", cross_value_to_int, 1);
  rb_define_module_function(m, "value_to_long", cross_value_to_long, 1);
  rb_define_module_function(m, "value_to_cstring", cross_value_to_cstring, 1);
  rb_define_module_function(m, "string_address", cross_string_address, 1);
  rb_define_module_function(m, "module_address", cross_module_address, 0);
  rb_define_module_function(m, "own_records", cross_own_records, 0);
  rb_define_module_function(m, "types", cross_types, 0);
  rb_define_module_function(m, "ring", cross_ring, 0);
  rb_define_module_function(m, "casts_consistent?", cross_casts_consistent, 1);
  rb_define_module_function(m, "bound_class", cross_bound_class, 1);
  rb_define_module_function(m, "foreign_data", cross_foreign_data, 1);
  rb_define_module_function(m, "layout", cross_layout, 1);
  rb_define_module_function(m, "typed?", cross_typed, 0);
  rb_define_module_function(m, "widget_destroy_address", cross_widget_destroy_address, 0);
  rb_define_module_function(m, "sprocket_mark_address", cross_sprocket_mark_address, 0);
  // Callable from any Ractor, to show what the runtime does there.
  rb_ext_ractor_safe(true);
  rb_define_module_function(m, "widget", cross_widget, -1);
  rb_define_module_function(m, "gadget", cross_gadget, 1);
  rb_define_module_function(m, "sprocket", cross_sprocket, 1);
  rb_define_module_function(m, "unwrap", cross_unwrap, 3);
  rb_define_module_function(m, "tracking_lookup", cross_tracking_lookup, 1);
  rb_define_module_function(m, "error_class_for", cross_error_class_for, 1);
  rb_define_module_function(m, "roots_registered", cross_roots_registered, 0);
  rb_define_module_function(m, "error_classes_at_load?", cross_error_classes_at_load, 0);
  rb_define_module_function(m, "define_probe", cross_define_probe, 1);
  rb_ext_ractor_safe(false);
}
