# Typed object mode (every data object a TypedData object) on the default Ruby: a complete build in
# build-typed/lib/, every suite on it, and the same again under ASan + UBSan. `make test` runs both.
TYPED_BUILD ?= build-typed
TYPED_ASAN_BUILD ?= build-asan-typed

.PHONY: build-typed test-typed test-asan-typed

build-typed: prereqs
	@$(STAGE) "typed configure" cmake -S . -B $(TYPED_BUILD) $(CMAKE_ARGS) -DVELQUIN_DIR="$(VELQUIN_DIR)" -DVELQUIN_TYPED_DATA=ON -DVELQUIN_ONCE_TESTS=OFF
	@$(STAGE) "typed compile" cmake --build $(TYPED_BUILD) -j $(JOBS)

test-typed: build-typed
	@$(STAGE) --summary 'tests passed' "typed ctest" ctest --test-dir $(TYPED_BUILD) --output-on-failure -j $(JOBS)

test-asan-typed: prereqs
	@$(STAGE) "typed asan configure" cmake -S . -B $(TYPED_ASAN_BUILD) $(CMAKE_ARGS) -DVELQUIN_SANITIZE=ON -DVELQUIN_TYPED_DATA=ON
	@$(STAGE) "typed asan compile" cmake --build $(TYPED_ASAN_BUILD) -j $(JOBS)
	@$(STAGE) --summary 'tests passed' "typed asan ctest" ctest --test-dir $(TYPED_ASAN_BUILD) --output-on-failure -j $(JOBS)

TEST_EXTRA += test-typed test-asan-typed
