# Ruby 3.4: build the interpreter once from Debian's source package (cached), then every suite against it.
RUBY34_BUILD ?= build-ruby34

.PHONY: test-ruby34

# The first call builds (minutes, logged); the second finds the cached interpreter and prints its prefix.
test-ruby34: test-prereqs
	@$(STAGE) "ruby 3.4 interpreter" tools/ruby34.sh && prefix=$$(tools/ruby34.sh) && \
	  $(STAGE) "ruby 3.4 configure" cmake -S . -B $(RUBY34_BUILD) $(filter-out -DRUBY_EXECUTABLE=%,$(CMAKE_ARGS)) -DRUBY_EXECUTABLE=$$prefix/bin/ruby && \
	  $(STAGE) "ruby 3.4 compile" cmake --build $(RUBY34_BUILD) -j $(JOBS) && \
	  $(STAGE) --summary 'tests passed' "ruby 3.4 ctest" ctest --test-dir $(RUBY34_BUILD) --output-on-failure -j $(JOBS)
