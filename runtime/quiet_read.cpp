// Quiet reads: $VERBOSE is false during the read and restored by an ensure clause.
#include "runtime/quiet_read.h"

namespace {

struct quiet_request {
  const char* global;  // global to read, or null
  VALUE object;        // owner of the instance variable otherwise
  ID ivar;
  VALUE saved_verbose;
};

VALUE quiet_body(VALUE arg) {
  quiet_request* request = reinterpret_cast<quiet_request*>(arg);
  rb_gv_set("VERBOSE", Qfalse);
  if (request->global) return rb_gv_get(request->global);
  return rb_ivar_get(request->object, request->ivar);
}

VALUE quiet_restore(VALUE arg) {
  rb_gv_set("VERBOSE", reinterpret_cast<quiet_request*>(arg)->saved_verbose);
  return Qnil;
}

VALUE quiet_read(quiet_request* request) {
  request->saved_verbose = rb_gv_get("VERBOSE");
  VALUE arg = reinterpret_cast<VALUE>(request);
  return rb_ensure(quiet_body, arg, quiet_restore, arg);
}

}  // namespace

VALUE quiet_global_get(const char* name) {
  quiet_request request = {name, Qnil, 0, Qnil};
  return quiet_read(&request);
}

VALUE quiet_ivar_get(VALUE object, ID name) {
  quiet_request request = {nullptr, object, name, Qnil};
  return quiet_read(&request);
}
