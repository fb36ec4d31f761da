// Compiled in typed mode with one UNTYPED_USE_n defined: each must be refused at compile time, as on
// interpreters without the untyped data API. With none defined it must compile (the control).
#include "runtime/ruby_api.h"

void untyped_use(VALUE v);
void untyped_use(VALUE v) {
#if defined(UNTYPED_USE_1)
  (void)rb_data_object_wrap(v, nullptr, nullptr, nullptr);
#elif defined(UNTYPED_USE_2)
  (void)Data_Wrap_Struct(v, nullptr, nullptr, nullptr);
#elif defined(UNTYPED_USE_3)
  (void)RDATA(v)->dfree;
#elif defined(UNTYPED_USE_4)
  (void)sizeof(struct RData);
#elif defined(UNTYPED_USE_5)
  (void)rb_data_object_zalloc(v, 8, nullptr, nullptr);
#else
  (void)RTYPEDDATA_P(v);
  (void)DATA_PTR(v);
#endif
}
