# Memory checks: libFuzzer on the record algorithms, memcheck of a soak run, and leak soaks.
#   make fuzz [FUZZ_SECONDS=3600]   make soak   (make test runs the short variants)

.PHONY: fuzz test-fuzz fuzz-build soak test-soak test-valgrind test-valgrind-ruby34 soak-valgrind soak-leaks soak-long-result \
        memory-prereqs test-soak-race soak-race

FUZZ_SECONDS ?= 600
FUZZ_TEST_SECONDS ?= 30
FUZZ_CXX ?= clang++
# Names and lists of interest are short; longer inputs only slow each run down.
FUZZ_MAX_LEN ?= 1024
# Extra libFuzzer flags, e.g. FUZZ_FLAGS=-fork=8 for a long parallel run.
FUZZ_FLAGS ?=
FUZZ_DIR = $(BUILD)/fuzz
FUZZ_BIN = $(FUZZ_DIR)/type_registry_fuzz
# Recursive on purpose: ruby is asked only once the recipe runs, after the prerequisites installed it.
FUZZ_RUBY_INCLUDES = -isystem $(shell $(RUBY) -e 'print RbConfig::CONFIG["rubyhdrdir"]') \
                     -isystem $(shell $(RUBY) -e 'print RbConfig::CONFIG["rubyarchhdrdir"]')

SOAK_DIR = $(BUILD)/soak
SOAK_LIB = $(abspath $(BUILD)/lib)
# Under memcheck the soak runs about 300 objects a second: 10^4 for make test, 10^5 for make soak.
SOAK_VALGRIND_TEST_N ?= 10000
SOAK_VALGRIND_N ?= 100000
SOAK_LEAKS_TEST_TOTAL ?= 100000
SOAK_LEAKS_TOTAL ?= 1000000
# Two threads wrapping the same fresh pointers: rounds of 64 widgets, about 2 s per 1500 rounds and mode.
SOAK_RACE_TEST_ROUNDS ?= 1500
SOAK_RACE_ROUNDS ?= 20000
# Definite leaks only: the interpreter keeps much memory reachable or "possibly lost" by design.
VALGRIND_FLAGS ?= --tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
                  --num-callers=40 --error-limit=no --suppressions=soak/ruby.supp

# clang, libFuzzer and valgrind come with the test packages.
memory-prereqs: test-prereqs

# Built apart from the g++ build: clang with the fuzzer, address and undefined-behaviour runtimes.
$(FUZZ_BIN): fuzz/type_registry_fuzz.cpp runtime/type_registry.cpp runtime/type_registry.h runtime/ruby_api.h \
             runtime/ring_walk.cpp runtime/ring_walk.h | memory-prereqs
	@mkdir -p $(@D)
	@$(STAGE) "fuzzer compile" $(FUZZ_CXX) -std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
	  -fno-sanitize-recover=all -Wall -Wextra -Werror -I. $(FUZZ_RUBY_INCLUDES) \
	  -o $@ fuzz/type_registry_fuzz.cpp runtime/type_registry.cpp runtime/ring_walk.cpp

fuzz-build: $(FUZZ_BIN)

# New inputs go to the corpus under the build dir; the committed seeds are only read. Crashes
# land in $(FUZZ_DIR)/artifacts and make the run (and make) fail.
define run_fuzzer
	@mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/artifacts
	@$(STAGE) --summary 'number_of_executed_units' fuzz $(FUZZ_BIN) -max_total_time=$(1) -max_len=$(FUZZ_MAX_LEN) -timeout=10 -print_final_stats=1 \
	  -artifact_prefix=$(abspath $(FUZZ_DIR)/artifacts)/ $(FUZZ_FLAGS) $(FUZZ_DIR)/corpus fuzz/corpus
endef

fuzz: build $(FUZZ_BIN)
	$(call run_fuzzer,$(FUZZ_SECONDS))

test-fuzz: build $(FUZZ_BIN)
	$(call run_fuzzer,$(FUZZ_TEST_SECONDS))

# Memcheck of soak/soak.rb with $(1) objects; fails on a failed run or on any report of ours.
define run_valgrind_soak
	@mkdir -p $(SOAK_DIR)
	@rm -f $(SOAK_DIR)/memcheck-$(1).xml
	@rc=0; VELQUIN_LIB_DIR=$(SOAK_LIB) $(STAGE) "valgrind soak $(1)" valgrind $(VALGRIND_FLAGS) --xml=yes \
	  --xml-file=$(SOAK_DIR)/memcheck-$(1).xml --log-file=$(SOAK_DIR)/memcheck-$(1).log \
	  $(RUBY) soak/soak.rb $(1) || rc=$$?; \
	$(STAGE) --summary 'valgrind_check:' "valgrind report" $(RUBY) soak/valgrind_check.rb $(SOAK_DIR)/memcheck-$(1).xml || exit 1; \
	if [ $$rc -ne 0 ]; then echo "soak.rb under valgrind exited with $$rc; see $(SOAK_DIR)/memcheck-$(1).log"; exit $$rc; fi
endef

test-valgrind: build memory-prereqs
	$(call run_valgrind_soak,$(SOAK_VALGRIND_TEST_N))

soak-valgrind: build memory-prereqs
	$(call run_valgrind_soak,$(SOAK_VALGRIND_N))

# The exact leak report: the same soak on Ruby 3.4 with RUBY_FREE_AT_EXIT=1, where the interpreter frees
# all it allocated and so does the runtime (runtime/exit_free.cpp). Every block lost, definitely or
# indirectly, fails the stage, wherever it was allocated. Ruby 3.3 still loses blocks of its own at exit
# (from Init_BareVM), and 3.1 frees little, so their runs keep the filter above.
VALGRIND_EXACT_FLAGS ?= --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
                        --errors-for-leak-kinds=definite,indirect --num-callers=40 --error-limit=no \
                        --suppressions=soak/ruby34.supp
RUBY34_VALGRIND_BUILD ?= build-ruby34

test-valgrind-ruby34: memory-prereqs
	@mkdir -p $(SOAK_DIR)
	@rm -f $(SOAK_DIR)/memcheck-ruby34.xml
	@prefix=$$($(call ruby_prefix,3.4)) && \
	  $(STAGE) "$(RUBY34_VALGRIND_BUILD) configure" cmake -S . -B $(RUBY34_VALGRIND_BUILD) \
	    $(filter-out -DRUBY_EXECUTABLE=%,$(CMAKE_ARGS)) -DRUBY_EXECUTABLE=$$prefix/bin/ruby && \
	  $(STAGE) "$(RUBY34_VALGRIND_BUILD) compile" cmake --build $(RUBY34_VALGRIND_BUILD) -j $(JOBS) || exit 1; \
	rc=0; RUBY_FREE_AT_EXIT=1 VELQUIN_LIB_DIR=$(abspath $(RUBY34_VALGRIND_BUILD))/lib \
	  $(STAGE) "valgrind ruby 3.4 exact" valgrind $(VALGRIND_EXACT_FLAGS) --xml=yes \
	  --xml-file=$(SOAK_DIR)/memcheck-ruby34.xml --log-file=$(SOAK_DIR)/memcheck-ruby34.log \
	  $$prefix/bin/ruby soak/soak.rb $(SOAK_VALGRIND_TEST_N) || rc=$$?; \
	$(STAGE) --summary 'valgrind_check:' "valgrind ruby 3.4 report" $(RUBY) soak/valgrind_check.rb --exact \
	  $(SOAK_DIR)/memcheck-ruby34.xml || exit 1; \
	if [ $$rc -ne 0 ]; then echo "soak.rb under valgrind exited with $$rc; see $(SOAK_DIR)/memcheck-ruby34.log"; exit $$rc; fi

test-soak: build
	@VELQUIN_LIB_DIR=$(SOAK_LIB) $(STAGE) --summary 'checks passed' "leak soak" $(RUBY) -w soak/leaks.rb $(SOAK_LEAKS_TEST_TOTAL)

test-soak-race: build
	@VELQUIN_LIB_DIR=$(SOAK_LIB) $(STAGE) --summary 'tracking race:' "tracking race soak" $(RUBY) -w soak/tracking_race.rb $(SOAK_RACE_TEST_ROUNDS)

soak-race: build
	@VELQUIN_LIB_DIR=$(SOAK_LIB) $(STAGE) --summary 'tracking race:' "tracking race soak" $(RUBY) -w soak/tracking_race.rb $(SOAK_RACE_ROUNDS)

soak-leaks: build
	@VELQUIN_LIB_DIR=$(SOAK_LIB) $(STAGE) --summary 'checks passed' "leak soak" $(RUBY) -w soak/leaks.rb $(SOAK_LEAKS_TOTAL)

# A 2 GiB result from two 1 GiB halves: about 6 GiB of memory at the peak.
soak-long-result: build
	VELQUIN_LIB_DIR=$(SOAK_LIB) $(RUBY) -w soak/long_result.rb

soak: soak-leaks soak-race soak-valgrind soak-long-result

TEST_EXTRA += test-fuzz test-soak test-soak-race test-valgrind
