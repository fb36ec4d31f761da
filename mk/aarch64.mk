# 64-bit ARM Linux: velquinWrp cross-compiled for arm64 in both object modes against an arm64 Debian root
# (made once, cached beside the built Rubies), its suites run in that root under qemu, and the aarch64-linux
# platform gem installed and run there. The sanitizers, valgrind, the fuzzer and the soaks stay on x86_64.
#   make test-aarch64
AARCH64_ROOT ?= $(RUBY_CACHE)/arm64-bookworm
AARCH64_BUILD ?= build-aarch64
AARCH64_TYPED_BUILD ?= build-aarch64-typed
# Ruby runs about ten times slower under emulation: every suite's time limit is scaled by this factor.
AARCH64_TIME_SCALE ?= 10
# The suites run there: every Ruby suite (loading, calls, the ring, tracking, hostile code, cross-module use,
# Ractors and the rest) but the benchmark charts, and the C++ suites with typed mode's header checks; the
# GC.stress runs take a quarter of an hour a mode under emulation, and stay on x86_64.
AARCH64_EXCLUDE ?= ^ruby_test_bench_charts$$
AARCH64_SUITES ?= ^(cpp_.*|typed_headers_.*|ruby_test_.*)$$
AARCH64_CMAKE_ARGS = $(filter-out -DRUBY_EXECUTABLE=%,$(CMAKE_ARGS)) -DVELQUIN_TESTS=ON \
  -DCMAKE_TOOLCHAIN_FILE=$(abspath tools/aarch64/toolchain.cmake) -DVELQUIN_AARCH64_ROOT=$(AARCH64_ROOT) \
  -DVELQUIN_TIMEOUT_SCALE=$(AARCH64_TIME_SCALE)
# tools/aarch64/run, which the suites run through, finds the root here.
export VELQUIN_AARCH64_ROOT = $(AARCH64_ROOT)

.PHONY: test-aarch64 test-aarch64-untyped test-aarch64-typed test-aarch64-gem

# Where the kernel refuses binfmt_misc, nothing arm64 can run: the job says so in one line and passes.
test-aarch64: test-prereqs
	@rc=0; tools/aarch64/root.sh --binfmt || rc=$$?; \
	if [ $$rc = 77 ]; then echo "aarch64: skipped: this kernel refuses binfmt_misc, so no arm64 program can run here"; \
	elif [ $$rc != 0 ]; then exit $$rc; \
	else $(STAGE) "aarch64 root" tools/aarch64/root.sh && \
	  $(MAKE) test-aarch64-untyped test-aarch64-typed test-aarch64-gem PREREQS_CHECKED=1; fi

# One build folder per object mode: $(call aarch64_suites,NAME,BUILD_DIR,EXTRA_CMAKE_ARGS)
define aarch64_suites
	@$(STAGE) "$(1) configure" cmake -S . -B $(2) $(AARCH64_CMAKE_ARGS) $(3)
	@$(STAGE) "$(1) compile" cmake --build $(2) -j $(JOBS)
	@$(STAGE) --summary 'tests passed' "$(1) ctest" ctest --test-dir $(2) --output-on-failure -j $(JOBS) \
	  -R '$(AARCH64_SUITES)' -E '$(AARCH64_EXCLUDE)'
endef

test-aarch64-untyped:
	$(call aarch64_suites,aarch64,$(AARCH64_BUILD),-DVELQUIN_TYPED_DATA=OFF)

test-aarch64-typed:
	$(call aarch64_suites,aarch64 typed,$(AARCH64_TYPED_BUILD),-DVELQUIN_TYPED_DATA=ON)

# Packed by tools/platform_gem.rb from the plain build, under this machine's Ruby; installed in the root and run there.
test-aarch64-gem:
	@RUBY=$(RUBY) $(STAGE) "aarch64 platform gem" tools/aarch64/gem_test.sh $(AARCH64_BUILD)
