# One-command entry points: build, demo, test (and the sanitizer pass), plus tools.
RUBY ?= ruby
BUILD ?= build
ASAN_BUILD ?= build-asan
VELQUIN_DIR ?=
JOBS ?= $(shell nproc)
CMAKE_ARGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUBY_EXECUTABLE=$(shell command -v $(RUBY) || echo $(RUBY))

# Further checks add themselves to TEST_EXTRA from mk/*.mk; `make test` runs them last.
TEST_EXTRA :=

.PHONY: all prereqs test-prereqs build demo test test-plain test-asan test-extra clean

all: build

prereqs:
	@tools/prereqs.sh

test-prereqs:
	@tools/prereqs.sh --test

build: prereqs
	cmake -S . -B $(BUILD) $(CMAKE_ARGS) -DVELQUIN_DIR="$(VELQUIN_DIR)"
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(RUBY) -I $(BUILD)/lib examples/demo.rb

test: test-prereqs
	$(MAKE) test-plain test-asan test-extra

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The extension, its runtime and the stand-in under ASan + UBSan; the interpreter gets the runtimes preloaded.
test-asan: prereqs
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_ARGS) -DVELQUIN_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TYPED_BUILD) $(TYPED_ASAN_BUILD)

include $(wildcard mk/*.mk)

test-extra: $(TEST_EXTRA)
