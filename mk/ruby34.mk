# Ruby 3.4: build the interpreter once from Debian's source package (cached), then every suite against it.
RUBY34_BUILD ?= build-ruby34
RUBY34_TYPED_BUILD ?= build-ruby34-typed

.PHONY: test-ruby34

test-ruby34: test-prereqs
	@prefix=$$(tools/ruby34.sh) && \
	  cmake -S . -B $(RUBY34_BUILD) $(filter-out -DRUBY_EXECUTABLE=%,$(CMAKE_ARGS)) -DRUBY_EXECUTABLE=$$prefix/bin/ruby && \
	  cmake --build $(RUBY34_BUILD) -j $(JOBS) && \
	  ctest --test-dir $(RUBY34_BUILD) --output-on-failure -j $(JOBS) && \
	  cmake -S . -B $(RUBY34_TYPED_BUILD) $(filter-out -DRUBY_EXECUTABLE=%,$(CMAKE_ARGS)) -DRUBY_EXECUTABLE=$$prefix/bin/ruby -DVELQUIN_TYPED_DATA=ON && \
	  cmake --build $(RUBY34_TYPED_BUILD) -j $(JOBS) && \
	  ctest --test-dir $(RUBY34_TYPED_BUILD) --output-on-failure -j $(JOBS)
