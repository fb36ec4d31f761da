# make format-check: the C++ files listed in FORMAT_FILES must be as clang-format (.clang-format) writes them.
# The list starts with the files that already are; a file joins once it has been formatted.
.PHONY: format-check

CLANG_FORMAT ?= clang-format
FORMAT_FILES := \
  binding/call_guard.h binding/testif.h binding/velquinWrp.cpp external/velquin/TestIF.h \
  runtime/conversions.cpp runtime/errors.cpp runtime/module_table.cpp runtime/object_bridge.h \
  runtime/quiet_read.cpp runtime/quiet_read.h runtime/ruby_api.h runtime/ruby_encoding.h \
  runtime/runtime_module.cpp runtime/tracking.cpp runtime/type_registry.cpp binding/call_guard.cpp

format-check: test-prereqs
	@$(STAGE) format-check $(CLANG_FORMAT) --dry-run -Werror $(FORMAT_FILES)

TEST_EXTRA += format-check
