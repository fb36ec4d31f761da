# Other Rubies: each interpreter is built once from Debian's source package (tools/ruby.sh, cached
# under RUBY_CACHE), then every suite runs against it, once per configuration of ours.
#   make test-ruby33   make test-ruby34
RUBY_CACHE ?= /var/cache/velquinWrp

# Shell words that print a cached interpreter's prefix, building it first if it is missing:
#   $(call ruby_prefix,VERSION[,CACHE_NAME,CONFIGURE_FLAGS])
# An interpreter configured with extra flags needs its own cache name, e.g.
#   prefix=$$($(call ruby_prefix,3.4,ruby34-noyjit,--disable-yjit))
ruby_prefix = VELQUIN_RUBY_PREFIX=$(RUBY_CACHE)/$(or $(2),ruby$(subst .,,$(1))) \
  VELQUIN_RUBY_CONFIGURE='$(3)' JOBS=$(JOBS) tools/ruby.sh $(1)

# One configuration: target test-BUILD_DIR builds in BUILD_DIR against Ruby VERSION with the extra
# CMake args, runs every suite and the short leak soak (dup and clone leak on 3.3 and 3.4 unless the
# allocator works around it), and becomes part of test-rubyXY (configurations run in the order
# they are declared here):
#   $(eval $(call ruby_suites,VERSION,BUILD_DIR[,EXTRA_CMAKE_ARGS]))
define ruby_suites
.PHONY: test-$(2) test-ruby$(subst .,,$(1))
test-$(2): test-prereqs
	@$$(STAGE) "ruby $(1) interpreter" env $(call ruby_prefix,$(1)) && prefix=$$$$($(call ruby_prefix,$(1))) && \
	  $$(STAGE) "$(2) configure" cmake -S . -B $(2) $$(filter-out -DRUBY_EXECUTABLE=%,$$(CMAKE_ARGS)) -DRUBY_EXECUTABLE=$$$$prefix/bin/ruby -DVELQUIN_ONCE_TESTS=OFF $(3) && \
	  $$(STAGE) "$(2) compile" cmake --build $(2) -j $$(JOBS) && \
	  $$(STAGE) --summary 'tests passed' "$(2) ctest" ctest --test-dir $(2) --output-on-failure -j $$(JOBS) && \
	  VELQUIN_LIB_DIR=$$(abspath $(2))/lib $$(STAGE) --summary 'checks passed' "$(2) leak soak" \
	    $$$$prefix/bin/ruby -w soak/leaks.rb $$(SOAK_LEAKS_TEST_TOTAL)
test-ruby$(subst .,,$(1)): test-$(2)
endef

$(eval $(call ruby_suites,3.3,build-ruby33))
$(eval $(call ruby_suites,3.4,build-ruby34))
$(eval $(call ruby_suites,3.3,build-ruby33-typed,-DVELQUIN_TYPED_DATA=ON))
$(eval $(call ruby_suites,3.4,build-ruby34-typed,-DVELQUIN_TYPED_DATA=ON))
# The exact leak report on 3.4 (mk/memory.mk), after its suites.
test-ruby34: test-valgrind-ruby34
