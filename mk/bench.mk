# make bench: wall clock (interpreter, then YJIT) and callgrind counts of velquinWrp against the native limit.
.PHONY: bench

BENCH_ENV = VELQUIN_LIB_DIR=$(abspath $(BUILD))/lib VELQUIN_TYPED_LIB_DIR=$(abspath $(TYPED_BUILD))/lib

bench: build build-typed test-prereqs
	$(BENCH_ENV) $(RUBY) bench/bench.rb
	$(BENCH_ENV) $(RUBY) bench/bench.rb --yjit
	$(BENCH_ENV) $(RUBY) bench/callgrind.rb
	$(RUBY) bench/rss.rb $(abspath $(BUILD))/lib ours untyped
	$(RUBY) bench/rss.rb $(abspath $(TYPED_BUILD))/lib ours typed
	$(RUBY) bench/rss.rb $(abspath $(BUILD))/lib limit limit
