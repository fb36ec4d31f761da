# The collector checking itself: Ruby 3.4 built with RGENGC_CHECK_MODE=2 (cached under its own name),
# which verifies the heap at every collection and fails a missed write barrier with a [BUG], with no
# call from the suites. Every plain Ruby suite runs on it in both object modes; never at the stress
# level, about 60 times slower there (15 times on plain work).
#   make test-gc-check
GC_CHECK_CACHE_NAME ?= ruby34-gccheck
GC_CHECK_CONFIGURE = cppflags=-DRGENGC_CHECK_MODE=2
GC_CHECK_BUILD ?= build-gc-check
GC_CHECK_SUITES ?= ^ruby_test_
# The benchmark charts' suite runs the benchmarks, which measure nothing of the collector.
GC_CHECK_EXCLUDE ?= ^ruby_test_bench_charts$$

.PHONY: test-gc-check

# $(call gc_check_suites,BUILD_DIR,EXTRA_CMAKE_ARGS)
define gc_check_suites
	@prefix=$$($(call ruby_prefix,3.4,$(GC_CHECK_CACHE_NAME),$(GC_CHECK_CONFIGURE))) && \
	  $(STAGE) "$(1) configure" cmake -S . -B $(1) $(filter-out -DRUBY_EXECUTABLE=%,$(CMAKE_ARGS)) \
	    -DRUBY_EXECUTABLE=$$prefix/bin/ruby -DVELQUIN_ONCE_TESTS=OFF $(2) && \
	  $(STAGE) "$(1) compile" cmake --build $(1) -j $(JOBS) && \
	  $(STAGE) --summary 'tests passed' "$(1) ctest" ctest --test-dir $(1) --output-on-failure -j $(JOBS) \
	    -R '$(GC_CHECK_SUITES)' -E '$(GC_CHECK_EXCLUDE)'
endef

test-gc-check: test-prereqs
	@$(STAGE) "gc check interpreter" env $(call ruby_prefix,3.4,$(GC_CHECK_CACHE_NAME),$(GC_CHECK_CONFIGURE))
	$(call gc_check_suites,$(GC_CHECK_BUILD),-DVELQUIN_TYPED_DATA=OFF)
	$(call gc_check_suites,$(GC_CHECK_BUILD)-typed,-DVELQUIN_TYPED_DATA=ON)
