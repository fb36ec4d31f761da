# make bench: wall clock (interpreter, then YJIT) and callgrind counts of velquinWrp against the native limit.
.PHONY: bench

bench: build test-prereqs
	VELQUIN_LIB_DIR=$(abspath $(BUILD))/lib $(RUBY) bench/bench.rb
	VELQUIN_LIB_DIR=$(abspath $(BUILD))/lib $(RUBY) bench/bench.rb --yjit
	VELQUIN_LIB_DIR=$(abspath $(BUILD))/lib $(RUBY) bench/callgrind.rb
	$(MAKE) bench-scaling
