# make bench-scaling (part of make bench): Ractor scaling on this Ruby and on a Ruby 3.4 without YJIT.
# A 3.4 with YJIT compiled in bumps one shared counter per VM instruction, so nothing scales on it;
# the interpreter for the second table is built once (cached) with --disable-yjit.
RUBY34_NOYJIT_PREFIX ?= /var/cache/velquinWrp/ruby34-noyjit
RUBY34_NOYJIT_BUILD ?= build-ruby34-noyjit

.PHONY: bench-scaling bench-scaling-ruby34

bench-scaling: build
	VELQUIN_LIB_DIR=$(abspath $(BUILD))/lib $(RUBY) bench/scaling.rb --json $(BUILD)/bench/scaling.json
	$(MAKE) bench-scaling-ruby34

bench-scaling-ruby34: test-prereqs
	@prefix=$$(VELQUIN_RUBY34_PREFIX=$(RUBY34_NOYJIT_PREFIX) VELQUIN_RUBY34_CONFIGURE_FLAGS=--disable-yjit \
	           tools/ruby34.sh | tail -n1) && \
	  cmake -S . -B $(RUBY34_NOYJIT_BUILD) $(filter-out -DRUBY_EXECUTABLE=%,$(CMAKE_ARGS)) -DRUBY_EXECUTABLE=$$prefix/bin/ruby && \
	  cmake --build $(RUBY34_NOYJIT_BUILD) -j $(JOBS) --target velquinWrp velquinLimit && \
	  VELQUIN_LIB_DIR=$(abspath $(RUBY34_NOYJIT_BUILD))/lib $$prefix/bin/ruby bench/scaling.rb \
	    --json $(BUILD)/bench/scaling-ruby34.json
