// Status codes to exceptions, and the argument errors of methods.
#ifndef VELQUIN_RUNTIME_ERRORS_H
#define VELQUIN_RUNTIME_ERRORS_H

#include "runtime/ruby_api.h"

VALUE error_class_for(int status);
// Where only the main Ractor may define a top-level class, makes both error classes now (at load);
// elsewhere they stay defined on first use.
void define_error_classes_at_load();
VALUE argument_error_text(const char* prefix, const char* expected_type, const char* method_name, int argn,
                          VALUE given);
[[noreturn]] void raise_argument_error(int status, const char* expected_type, const char* method_name, int argn,
                                       VALUE given);

#endif
