# make bench: wall clock (interpreter, then YJIT) and callgrind counts of velquinWrp against the native limit.
.PHONY: bench

bench: build build-typed test-prereqs
	VELQUIN_LIB_DIR=$(abspath $(BUILD))/lib $(RUBY) bench/bench.rb
	VELQUIN_LIB_DIR=$(abspath $(BUILD))/lib $(RUBY) bench/bench.rb --yjit
	VELQUIN_LIB_DIR=$(abspath $(BUILD))/lib $(RUBY) bench/callgrind.rb
	$(RUBY) bench/rss.rb $(abspath $(BUILD))/lib ours untyped
	$(RUBY) bench/rss.rb $(abspath build-typed)/lib ours typed
	$(RUBY) bench/rss.rb $(abspath $(BUILD))/lib limit limit
