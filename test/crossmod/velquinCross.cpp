// A second extension module of the same runtime conventions, used only by the tests: it owns a
// tracked "_p_Widget" type, a "_p_Gadget" accepted as a Widget through a converter, and "_p_char",
// and exposes runtime operations and the ring to Ruby.
#include <cstring>

#include "runtime/object_bridge.h"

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

type_record gadget_type = {"_p_Gadget", "Gadget *", nullptr, nullptr, nullptr, 0};
type_record widget_type = {"_p_Widget", "Widget *|Widget const *", nullptr, nullptr, nullptr, 0};
type_record char_type = {"_p_char", "char *", nullptr, nullptr, nullptr, 0};
cast_link gadget_casts[] = {{&gadget_type, nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
cast_link widget_casts[] = {{&widget_type, nullptr, nullptr, nullptr},
                            {&gadget_type, gadget_to_widget, nullptr, nullptr},
                            {nullptr, nullptr, nullptr, nullptr}};
cast_link char_casts[] = {{&char_type, nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
type_record* table[4] = {nullptr, nullptr, nullptr, nullptr};
enum { GADGET, WIDGET, CHAR };
const int widget_count = 64;
widget widgets[widget_count];
long destroyed_widgets = 0;

void widget_destroy(void* ptr) {
  ++destroyed_widgets;
  tracking_remove(ptr);
}

class_binding widget_binding = {Qnil, 0, nullptr, widget_destroy, 1};
VALUE cross_module = Qnil;

// Texts handed out as char pointers; kept reachable for the life of the process.
const int text_capacity = 4096;
char* texts[text_capacity];
int text_count = 0;

VALUE address_of(const void* p) { return ULL2NUM(reinterpret_cast<uintptr_t>(p)); }
void* pointer_from(VALUE address) { return reinterpret_cast<void*>(NUM2ULL(address)); }

type_record* type_named(VALUE name) {
  if (NIL_P(name)) return nullptr;
  type_record* type = find_type(&this_module, &this_module, StringValueCStr(name));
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
  return wrap_pointer(widget_at(argv[0]), table[WIDGET], flags);
}

VALUE cross_destroyed_widgets(VALUE) { return LONG2NUM(destroyed_widgets); }

// VelquinCross.char_pointer(str): a SWIG::TYPE_p_char wrapping a private NUL-terminated copy.
VALUE cross_char_pointer(VALUE, VALUE text) {
  const char* chars = StringValueCStr(text);
  if (text_count == text_capacity) rb_raise(rb_eRuntimeError, "out of test texts");
  char* copy = static_cast<char*>(ruby_xmalloc(std::strlen(chars) + 1));
  std::strcpy(copy, chars);
  texts[text_count++] = copy;
  return wrap_pointer(copy, table[CHAR], 0);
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
VALUE cross_pointer_key(VALUE, VALUE address) { return pointer_key(pointer_from(address)); }

VALUE cross_error_class_for(VALUE, VALUE status) { return error_class_for(NUM2INT(status)); }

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

VALUE cross_module_address(VALUE) { return address_of(&this_module); }
VALUE cross_own_records(VALUE) {
  return rb_ary_new_from_args(3, address_of(&gadget_type), address_of(&widget_type), address_of(&char_type));
}
VALUE cross_types(VALUE) { return rb_ary_new_from_args(3, address_of(table[0]), address_of(table[1]), address_of(table[2])); }

// VelquinCross.gadget(i): a Gadget pointer wrapper, and the address of its Widget part.
gadget gadgets[8];
VALUE cross_gadget(VALUE, VALUE index) {
  long i = NUM2LONG(index);
  if (i < 0 || i >= 8) rb_raise(rb_eIndexError, "no gadget %ld", i);
  return rb_ary_new_from_args(2, wrap_pointer(&gadgets[i], table[GADGET], 0), address_of(&gadgets[i].part));
}

// The ring as Ruby data: per module its address and per type [name, address, [cast source names]].
VALUE describe_type(const type_record* type) {
  VALUE casts = rb_ary_new();
  for (const cast_link* link = type->casts; link; link = link->next) rb_ary_push(casts, rb_str_new_cstr(link->type->name));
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

VALUE cross_bound_class(VALUE, VALUE address) {
  const type_record* type = static_cast<const type_record*>(pointer_from(address));
  return type->binding ? static_cast<class_binding*>(type->binding)->ruby_class : Qnil;
}


}  // namespace

type_record* initial_type_table[] = {&gadget_type, &widget_type, &char_type};
cast_link* initial_cast_table[] = {gadget_casts, widget_casts, char_casts};
module_record this_module = {table, 3, nullptr, nullptr, nullptr, nullptr};

extern "C" {
RUBY_FUNC_EXPORTED void Init_velquinCross(void);
}

void Init_velquinCross(void) {
  init_runtime_module();
  rb_gc_register_address(&cross_module);
  cross_module = rb_define_module("VelquinCross");
  init_type_module();
  for (std::size_t i = 0; i < this_module.size; ++i) define_pointer_class(table[i]);
  init_tracking();
  rb_gc_register_address(&widget_binding.ruby_class);
  widget_binding.ruby_class = rb_define_class_under(cross_module, "Widget", rb_cObject);
  rb_undef_alloc_func(widget_binding.ruby_class);
  bind_type_to_class(table[WIDGET], &widget_binding);

  VALUE m = cross_module;
  rb_define_module_function(m, "destroyed_widgets", cross_destroyed_widgets, 0);
  rb_define_module_function(m, "char_pointer", cross_char_pointer, 1);
  rb_define_module_function(m, "wrap", cross_wrap, 3);
  rb_define_module_function(m, "text_at", cross_text_at, 1);
  rb_define_module_function(m, "tracking_add", cross_tracking_add, 2);
  rb_define_module_function(m, "tracking_remove", cross_tracking_remove, 1);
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
  // Callable from any Ractor, to show what the runtime does there.
  rb_ext_ractor_safe(true);
  rb_define_module_function(m, "widget", cross_widget, -1);
  rb_define_module_function(m, "gadget", cross_gadget, 1);
  rb_define_module_function(m, "unwrap", cross_unwrap, 3);
  rb_define_module_function(m, "tracking_lookup", cross_tracking_lookup, 1);
  rb_define_module_function(m, "error_class_for", cross_error_class_for, 1);
}
