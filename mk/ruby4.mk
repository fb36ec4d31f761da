# Ruby 4.0 and 4.1, as far as they run here: 4.1's Ractor and collector rules emulated on 3.4
# (VELQUIN_RUBY41_RULES, every suite), and real 4.0.0 and 4.1.0dev on wasm for the project's plain Ruby.
#   make test-ruby4
RUBY41_RULES_BUILD ?= build-ruby41-rules

.PHONY: test-ruby4 test-ruby41-rules test-ruby4-wasm

test-ruby41-rules: test-prereqs
	@$(STAGE) "ruby 3.4 interpreter" env $(call ruby_prefix,3.4) && prefix=$$($(call ruby_prefix,3.4)) && \
	  $(STAGE) "ruby41 rules configure" cmake -S . -B $(RUBY41_RULES_BUILD) $(filter-out -DRUBY_EXECUTABLE=%,$(CMAKE_ARGS)) \
	    -DRUBY_EXECUTABLE=$$prefix/bin/ruby -DVELQUIN_RUBY41_RULES=ON -DVELQUIN_ONCE_TESTS=OFF && \
	  $(STAGE) "ruby41 rules compile" cmake --build $(RUBY41_RULES_BUILD) -j $(JOBS) && \
	  $(STAGE) --summary 'tests passed' "ruby41 rules ctest" ctest --test-dir $(RUBY41_RULES_BUILD) --output-on-failure -j $(JOBS)

# Every Ruby file of the project compiles there; README.md's Ractor example is checked as well.
RUBY4_WASM_FILES = $(shell git ls-files '*.rb' Rakefile Gemfile '*.gemspec') README.md

test-ruby4-wasm:
	@$(STAGE) --summary 'files compiled' "ruby 4.0 and 4.1 on wasm" tools/ruby4_wasm.sh $(RUBY4_WASM_FILES)

test-ruby4: test-ruby41-rules test-ruby4-wasm
