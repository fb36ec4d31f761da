// VelquinWrpRing's module functions that read the ring as data and as text.
#ifndef VELQUIN_RING_RING_REPORT_H
#define VELQUIN_RING_RING_REPORT_H

#include "runtime/ruby_api.h"

namespace ring_inspector {

// VelquinWrpRing.modules: every module of the ring, anchor's first, as Hashes; [] without a ring.
VALUE ring_modules_method(VALUE self);
// VelquinWrpRing.check: the broken invariants found, as sentences; [] when all is well.
VALUE ring_check_method(VALUE self);
// VelquinWrpRing.report: the ring and the problems as text.
VALUE ring_report_method(VALUE self);

}  // namespace ring_inspector

#endif
