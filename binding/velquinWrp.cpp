// Entry point of the velquinWrp extension.
#include "binding/velquinWrp.h"

extern "C" {
RUBY_FUNC_EXPORTED void Init_velquinWrp(void);
}

void Init_velquinWrp(void) { velquinWrp_module::init("VelquinWrp"); }
