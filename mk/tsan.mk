# ThreadSanitizer: the runtime, the binding and the stand-in instrumented, the Ractor suite run with
# the TSan runtime preloaded into the (uninstrumented) interpreter. Any report fails it.
TSAN_BUILD ?= build-tsan

.PHONY: test-tsan

test-tsan: prereqs
	@$(STAGE) "tsan configure" cmake -S . -B $(TSAN_BUILD) $(CMAKE_ARGS) -DVELQUIN_TSAN=ON
	@$(STAGE) "tsan compile" cmake --build $(TSAN_BUILD) -j $(JOBS) --target velquinWrp velquinCross
	@$(STAGE) --summary 'tests passed' "tsan ractor suite" ctest --test-dir $(TSAN_BUILD) --output-on-failure -R '^ruby_test_ractor$$'

TEST_EXTRA += test-tsan
