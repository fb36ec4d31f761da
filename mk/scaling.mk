# make bench-scaling (part of make bench): Ractor scaling on this Ruby and on a Ruby 3.4 without JITs.
# Ruby 3.4.5 with YJIT or RJIT support compiled in bumps one shared counter (rb_vm_insns_count) per VM
# instruction, so no Ruby code scales across Ractors on it; --disable-yjit alone keeps RJIT's. The
# interpreter for the second table is built once (cached) without either.
RUBY34_NOJIT_BUILD ?= build-ruby34-nojit

.PHONY: bench-scaling bench-scaling-ruby34

bench-scaling: build
	VELQUIN_LIB_DIR=$(abspath $(BUILD))/lib $(RUBY) bench/scaling.rb --json $(BUILD)/bench/scaling.json
	$(MAKE) bench-scaling-ruby34

bench-scaling-ruby34: test-prereqs
	@prefix=$$($(call ruby_prefix,3.4,ruby34-nojit,--disable-yjit --disable-rjit)) && \
	  cmake -S . -B $(RUBY34_NOJIT_BUILD) $(filter-out -DRUBY_EXECUTABLE=%,$(CMAKE_ARGS)) -DRUBY_EXECUTABLE=$$prefix/bin/ruby && \
	  cmake --build $(RUBY34_NOJIT_BUILD) -j $(JOBS) --target velquinWrp velquinLimit && \
	  VELQUIN_LIB_DIR=$(abspath $(RUBY34_NOJIT_BUILD))/lib $$prefix/bin/ruby bench/scaling.rb \
	    --json $(BUILD)/bench/scaling-ruby34.json
