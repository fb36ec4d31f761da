# ThreadSanitizer: the runtime, the binding and the stand-in instrumented, the Ractor suite run with
# the TSan runtime preloaded into the (uninstrumented) interpreter, and the free paths on 16 threads
# beside an embedded interpreter (free_any_thread), in both object modes. Any report fails it.
TSAN_BUILD ?= build-tsan

.PHONY: test-tsan

# $(call tsan_run,NAME,BUILD_DIR,EXTRA_CMAKE_ARGS)
define tsan_run
	@$(STAGE) "$(1) configure" cmake -S . -B $(2) $(CMAKE_ARGS) -DVELQUIN_TSAN=ON $(3)
	@$(STAGE) "$(1) compile" cmake --build $(2) -j $(JOBS) --target velquinWrp velquinCross free_any_thread_test
	@$(STAGE) --summary 'tests passed' "$(1) ractor and free suites" ctest --test-dir $(2) --output-on-failure \
	  -R '^(ruby_test_ractor|free_any_thread)$$$$'
endef

test-tsan: prereqs
	$(call tsan_run,tsan,$(TSAN_BUILD))
	$(call tsan_run,tsan typed,$(TSAN_BUILD)-typed,-DVELQUIN_TYPED_DATA=ON)

TEST_EXTRA += test-tsan
