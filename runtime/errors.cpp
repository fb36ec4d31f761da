// Status codes to exception classes, and the argument-error message; the one place that raises for them.
#include "runtime/errors.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "runtime/ruby_encoding.h"
#include "runtime/runtime_module.h"
#include "runtime/status.h"

namespace {

// A class the runtime defines the first time its status is mapped, reused when it exists already.
// Ractors may race for the first mapping. One of them wins the state change to DEFINING and calls
// rb_define_class with no lock of ours held: the definition can start a GC, whose stop-the-world
// barrier waits for every Ractor to check its interrupts, so the others wait by checking theirs
// instead of blocking on a lock. A failed definition returns the entry to UNDEFINED for a retry.
struct lazy_class {
  enum state_t { UNDEFINED, DEFINING, DEFINED };
  const char* name;
  std::atomic<int> state;
  VALUE klass;  // written once before DEFINED is published, read after it is seen
  // The Ruby thread inside the definition while DEFINING, else 0: compared with, never read as an
  // object. The definer's own frame holds that thread in a stack slot, which keeps it alive and
  // pinned for as long as this is set.
  std::atomic<VALUE> definer;
};

lazy_class null_reference = {"NullReferenceError", {lazy_class::UNDEFINED}, Qnil, {0}};
lazy_class object_deleted = {"ObjectPreviouslyDeleted", {lazy_class::UNDEFINED}, Qnil, {0}};

VALUE define_lazy_class(VALUE name) { return rb_define_class(reinterpret_cast<const char*>(name), rb_eRuntimeError); }

// rb_define_class sets the constant before it runs any Ruby code (the inherited and const_added
// hooks); from then on it only looks the class up. So a waiter whose definer is in such a hook, on
// its own thread or waiting for this one, takes the class from the constant instead of waiting.
bool constant_set(const lazy_class* entry) {
  return rb_const_defined_at(rb_cObject, rb_intern2(entry->name, static_cast<long>(std::strlen(entry->name))));
}

VALUE lazy_class_value(lazy_class* entry) {
  if (entry->state.load(std::memory_order_acquire) == lazy_class::DEFINED) return entry->klass;
  VALUE thread = rb_thread_current();
  for (;;) {
    int expected = lazy_class::UNDEFINED;
    if (entry->state.compare_exchange_strong(expected, lazy_class::DEFINING, std::memory_order_acquire)) break;
    if (expected == lazy_class::DEFINED) return entry->klass;
    // The definition runs Ruby code (an autoload of the constant, a hook) that raised the same status
    // on the definer's own thread: nothing else will finish the definition, so this call makes the
    // class itself, or raises what rb_define_class raises. The outer definition then finds it.
    if (entry->definer.load(std::memory_order_relaxed) == thread) {
      return rb_define_class(entry->name, rb_eRuntimeError);
    }
    if (constant_set(entry)) return rb_define_class(entry->name, rb_eRuntimeError);
    // Lets other threads of this Ractor run and joins a GC barrier; may raise, and owns nothing.
    rb_thread_schedule();
    std::this_thread::yield();
  }
  entry->definer.store(thread, std::memory_order_relaxed);
  int failed = 0;
  VALUE klass = rb_protect(define_lazy_class, reinterpret_cast<VALUE>(entry->name), &failed);
  entry->definer.store(0, std::memory_order_relaxed);
  RB_GC_GUARD(thread);
  if (failed) {
    entry->state.store(lazy_class::UNDEFINED, std::memory_order_release);
    rb_jump_tag(failed);
  }
  // rb_define_class roots the class for the VM's life, also one that Ruby code defined first; the
  // mark-object registration (under the VM lock) keeps it pinned whatever happens to the constant.
  rb_gc_register_mark_object(klass);
  entry->klass = klass;
  entry->state.store(lazy_class::DEFINED, std::memory_order_release);
  return klass;
}

const size_t inspect_limit = 30;

// A String longer than this many characters of its encoding's widest size is inspected over that
// prefix only. The first inspect_limit bytes of an inspection come from at most inspect_limit - 1
// characters, and each of them inspects according to itself and the next one (a "#" before "{", "$"
// or "@"); the two after them are the margin against a character that the prefix cuts.
const long inspected_characters = inspect_limit + 2;

// The String itself or, for a long one whose inspect is String's own, a prefix that inspects to the
// same first bytes.
VALUE inspected_part(VALUE given) {
  if (!RB_TYPE_P(given, T_STRING) || !rb_method_basic_definition_p(CLASS_OF(given), id_inspect)) {
    return given;
  }
  long prefix = inspected_characters * rb_enc_mbmaxlen(rb_enc_get(given));
  if (RSTRING_LEN(given) <= prefix) return given;
  return rb_str_subseq(given, 0, prefix);
}

// The inspection of a value; without an inspect method to call (a BasicObject), the form Kernel's
// default one is built on.
VALUE inspection_of(VALUE given) {
  VALUE klass = CLASS_OF(given);
  if (!rb_method_boundp(klass, id_inspect, 0) && rb_method_basic_definition_p(klass, id_method_missing)) {
    return rb_any_to_s(given);
  }
  return rb_inspect(inspected_part(given));
}

// The message keeps its bytes; it reads in the inspection's encoding (so non-ASCII values show as
// text) when the whole of it is valid there, else as plain bytes.
void choose_encoding(VALUE text, VALUE inspected) {
  rb_encoding* encoding = rb_enc_get(inspected);
  if (rb_enc_asciicompat(encoding)) {
    rb_enc_associate(text, encoding);
    if (rb_enc_str_coderange(text) != ENC_CODERANGE_BROKEN) return;
  }
  rb_enc_associate(text, rb_ascii8bit_encoding());
}

}  // namespace

VALUE error_class_for(int status) {
  switch (status) {
    case ST_IO_ERROR: return rb_eIOError;
    case ST_INDEX_ERROR: return rb_eIndexError;
    case ST_TYPE_ERROR: return rb_eTypeError;
    case ST_DIVISION_BY_ZERO: return rb_eZeroDivError;
    case ST_RANGE_ERROR: return rb_eRangeError;
    case ST_SYNTAX_ERROR: return rb_eSyntaxError;
    case ST_VALUE_ERROR: return rb_eArgError;
    case ST_SYSTEM_ERROR: return rb_eFatal;
    case ST_MEMORY_ERROR: return rb_eNoMemError;
    case ST_NULL_REFERENCE: return lazy_class_value(&null_reference);
    case ST_OBJECT_DELETED: return lazy_class_value(&object_deleted);
    default: return rb_eRuntimeError;
  }
}

void define_error_classes_at_load() {
  if (!error_classes_at_load) return;
  lazy_class_value(&null_reference);
  lazy_class_value(&object_deleted);
}

VALUE argument_error_text(const char* prefix, const char* expected_type, const char* method_name, int argn,
                          VALUE given) {
  // One buffer sized for the usual message, so the appends below rarely reallocate.
  VALUE text = rb_str_buf_new(160);
  if (prefix && *prefix) rb_str_cat_cstr(text, prefix);
  char scratch[128];
  // Ruby's own formatter, whichever of <cstdio> and the Ruby headers came first (it is the cheaper one).
  ruby_snprintf(scratch, sizeof scratch, "%d of type ", argn - 1);
  rb_str_cat_cstr(text, "Expected argument ");
  rb_str_cat_cstr(text, scratch);
  rb_str_cat_cstr(text, expected_type);
  rb_str_cat_cstr(text, ", but got ");
  rb_str_cat_cstr(text, rb_obj_classname(given));
  rb_str_cat_cstr(text, " ");
  VALUE inspected = inspection_of(given);
  long length = RSTRING_LEN(inspected);
  if (static_cast<size_t>(length) > inspect_limit) {
    rb_str_cat(text, RSTRING_PTR(inspected), static_cast<long>(inspect_limit));
    rb_str_cat_cstr(text, "...");
  } else {
    rb_str_cat(text, RSTRING_PTR(inspected), length);
  }
  if (method_name) {
    rb_str_cat_cstr(text, "\n\tin SWIG method '");
    rb_str_cat_cstr(text, method_name);
    rb_str_cat_cstr(text, "'");
  }
  choose_encoding(text, inspected);
  RB_GC_GUARD(inspected);
  return text;
}

void raise_argument_error(int status, const char* expected_type, const char* method_name, int argn, VALUE given) {
  if (status == ST_ERROR) status = ST_TYPE_ERROR;
  VALUE text = argument_error_text("", expected_type, method_name, argn, given);
  // Built as an object so the text is never read as a format string.
  rb_exc_raise(rb_exc_new_str(error_class_for(status), text));
}
