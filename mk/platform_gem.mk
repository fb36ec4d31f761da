# The platform gem of every supported Ruby (Debian's 3.1 and the cached 3.3 and 3.4 of tools/ruby.sh), built
# and then installed and used as a second machine would (test/gem/platform_gem.sh). CI runs it after
# test-ruby34 and test-ruby33, whose interpreters it reuses.
#   make test-platform-gem
PLATFORM_GEM_RUBIES ?= 3.3 3.4

.PHONY: test-platform-gem
test-platform-gem: test-prereqs
	@rubies="$$(command -v $(RUBY))" && \
	  $(foreach v,$(PLATFORM_GEM_RUBIES),$(STAGE) "ruby $(v) interpreter" env $(call ruby_prefix,$(v)) && \
	    rubies="$$rubies $$($(call ruby_prefix,$(v)))/bin/ruby" && ) \
	  JOBS=$(JOBS) $(STAGE) --summary 'passed' "platform gem" bash test/gem/platform_gem.sh $$rubies
