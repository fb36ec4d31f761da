# make bench: wall clock (interpreter, then YJIT) and callgrind counts of velquinWrp against the native limit,
# then the charts of that run under $(BENCH_DIR): the wall-clock tables as bars, and the Ractor scaling
# table as curves when bench/scaling.rb has left $(BENCH_DIR)/scaling.json.
# make bench-ring (part of make bench): per-call costs against the size of the runtime ring, both modes.
# bench/heap.rb (part of make bench): TestIF.new against the number of live objects, beside limit+tag.
# make bench-publish: copies the run's charts into docs/img/, for the README.
BENCH_DIR ?= $(BUILD)/bench
BENCH_ENV = VELQUIN_LIB_DIR=$(abspath $(BUILD))/lib VELQUIN_TYPED_LIB_DIR=$(abspath $(TYPED_BUILD))/lib
.PHONY: bench bench-publish bench-ring

bench: build build-typed test-prereqs
	@mkdir -p $(BENCH_DIR)
	rm -f $(BENCH_DIR)/wall-*.json $(BENCH_DIR)/*.svg
	$(BENCH_ENV) $(RUBY) bench/bench.rb --table $(BENCH_DIR)/wall-interpreter.json
	$(BENCH_ENV) $(RUBY) bench/bench.rb --yjit --table $(BENCH_DIR)/wall-yjit.json
	$(BENCH_ENV) $(RUBY) bench/callgrind.rb
	$(RUBY) bench/rss.rb $(abspath $(BUILD))/lib ours untyped
	$(RUBY) bench/rss.rb $(abspath $(TYPED_BUILD))/lib ours typed
	$(RUBY) bench/rss.rb $(abspath $(BUILD))/lib limit limit
	$(MAKE) bench-remembered
	$(MAKE) bench-scaling
	$(MAKE) bench-ring
	VELQUIN_LIB_DIR=$(abspath $(BUILD))/lib $(RUBY) bench/heap.rb --json $(BENCH_DIR)/heap.json
	$(RUBY) bench/charts.rb $(BENCH_DIR)

bench-publish:
	@ls $(BENCH_DIR)/*.svg >/dev/null 2>&1 || { echo "no charts in $(BENCH_DIR): run make bench first" >&2; exit 1; }
	mkdir -p docs/img
	rm -f docs/img/wall-*.svg docs/img/scaling-*.svg
	cp $(BENCH_DIR)/*.svg docs/img/

# The same run on the cached Ruby 3.4 (tools/ruby.sh builds it once), in build dirs of its own.
.PHONY: bench-ruby34
bench-ruby34:
	@prefix=$$($(call ruby_prefix,3.4)) && \
	  $(MAKE) bench RUBY=$$prefix/bin/ruby BUILD=build-ruby34-bench TYPED_BUILD=build-ruby34-bench-typed

# Write-barrier protection of 10^6 live wrappers, both object modes, beside the limit (bench/remembered.rb);
# fails where the interpreter should protect our wrappers and the collector remembered them.
.PHONY: bench-remembered
bench-remembered: build build-typed
	$(RUBY) bench/remembered.rb $(abspath $(BUILD))/lib ours untyped
	$(RUBY) bench/remembered.rb $(abspath $(TYPED_BUILD))/lib ours typed
	$(RUBY) bench/remembered.rb $(abspath $(BUILD))/lib limit untyped

bench-ring: build build-typed
	@mkdir -p $(BENCH_DIR)
	$(RUBY) bench/ring.rb --json $(BENCH_DIR)/ring.json $(abspath $(BUILD))/lib $(abspath $(TYPED_BUILD))/lib
