# make format-check: the C++ files listed in FORMAT_FILES must be as clang-format (.clang-format) writes them.
.PHONY: format-check

CLANG_FORMAT ?= clang-format
# Every tracked C++ source.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')

format-check: test-prereqs
	@$(STAGE) format-check $(CLANG_FORMAT) --dry-run -Werror $(FORMAT_FILES)

TEST_EXTRA += format-check
