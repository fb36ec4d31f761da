// Typed object mode: the untyped data API made unusable after Ruby's headers, the way interpreters
// without it (4.1 on) leave it, so that this build provably references none of it.
#ifndef VELQUIN_RUNTIME_NO_UNTYPED_DATA_H
#define VELQUIN_RUNTIME_NO_UNTYPED_DATA_H

// Poisoning a name that is a macro is itself an error: undefine the macros first.
#undef Data_Wrap_Struct
#undef Data_Make_Struct
#undef Data_Make_Struct0
#undef Data_Get_Struct
#undef rb_data_object_wrap
#undef rb_data_object_make
#undef rb_data_object_get
#undef RUBY_UNTYPED_DATA_FUNC
#pragma GCC poison RData Data_Wrap_Struct Data_Make_Struct Data_Make_Struct0 Data_Get_Struct
#pragma GCC poison rb_data_object_wrap rb_data_object_zalloc rb_data_object_alloc rb_data_object_make
#pragma GCC poison rb_data_object_get rb_data_object_wrap_warning rb_data_object_get_warning
#pragma GCC poison rb_data_object_make_warning RUBY_UNTYPED_DATA_FUNC

// Without struct RData both read the typed object, as 4.1's own headers define them.
#undef RDATA
#define RDATA(obj) RTYPEDDATA(obj)
#undef DATA_PTR
#define DATA_PTR(obj) (RTYPEDDATA(obj)->data)

#endif
