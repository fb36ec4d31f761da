# One-command entry points: build, demo, test (and the sanitizer pass), plus tools.
RUBY ?= ruby
BUILD ?= build
ASAN_BUILD ?= build-asan
VELQUIN_DIR ?=
JOBS ?= $(shell nproc)
CMAKE_ARGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUBY_EXECUTABLE=$(shell command -v $(RUBY) || echo $(RUBY))

# Every stage runs through $(STAGE): one line with its result and time, its output in $(BUILD)/logs/,
# the log's tail when it fails (STAGE_VERBOSE=1 shows everything as it comes).
STAGE = tools/stage
export STAGE_LOG_DIR ?= $(abspath $(BUILD))/logs
MAKEFLAGS += --no-print-directory

# Further checks add themselves to TEST_EXTRA from mk/*.mk; `make test` runs them last. Their recipes
# run each command as `@$(STAGE) "name" command...`, so that it prints one line.
TEST_EXTRA :=

.PHONY: all prereqs test-prereqs build demo test test-plain test-asan test-extra clean

all: build

# make test checks them once, before its sub-make (PREREQS_CHECKED). The test set after the build set,
# so that two apt runs never overlap.
prereqs:
	@[ -n "$(PREREQS_CHECKED)" ] || $(STAGE) prereqs tools/prereqs.sh

test-prereqs: prereqs
	@[ -n "$(PREREQS_CHECKED)" ] || $(STAGE) "test prereqs" tools/prereqs.sh --test

# Without VELQUIN_DIR the stand-in is built; configure says which velquin in one line.
build: prereqs
	@$(STAGE) --notices configure cmake -S . -B $(BUILD) $(CMAKE_ARGS) -DVELQUIN_DIR="$(VELQUIN_DIR)"
	@$(STAGE) compile cmake --build $(BUILD) -j $(JOBS)

demo: build
	@$(RUBY) -I $(BUILD)/lib examples/demo.rb

test: test-prereqs
	@$(MAKE) test-plain test-asan test-extra PREREQS_CHECKED=1
	@echo "all stages passed; logs in $(STAGE_LOG_DIR)"

test-plain: build
	@$(STAGE) --summary 'tests passed' ctest ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The extension, its runtime and the stand-in under ASan + UBSan; the interpreter gets the runtimes preloaded.
test-asan: prereqs
	@$(STAGE) "asan configure" cmake -S . -B $(ASAN_BUILD) $(CMAKE_ARGS) -DVELQUIN_SANITIZE=ON
	@$(STAGE) "asan compile" cmake --build $(ASAN_BUILD) -j $(JOBS)
	@$(STAGE) --summary 'tests passed' "asan ctest" ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TYPED_BUILD) $(TYPED_ASAN_BUILD) $(AARCH64_BUILD) $(AARCH64_TYPED_BUILD)

include $(wildcard mk/*.mk)

test-extra: $(TEST_EXTRA)
