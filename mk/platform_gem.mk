# The platform gem of every supported Ruby (Debian's 3.1 and the cached 3.3 and 3.4 of tools/ruby.sh), built
# and then installed and used as a second machine would (test/gem/platform_gem.sh), and in an older system.
# CI runs it after test-ruby34 and test-ruby33, whose interpreters it reuses.
#   make test-platform-gem
PLATFORM_GEM_RUBIES ?= 3.3 3.4

# The older system: a Debian bullseye root with a Ruby 3.4 built inside it, made once and cached like the arm64
# root (tools/bullseye/root.sh). Where the kernel refuses chroot, one line says so and the rest runs.
BULLSEYE_ROOT ?= $(RUBY_CACHE)/bullseye-amd64

.PHONY: test-platform-gem
test-platform-gem: test-prereqs
	@rubies="$$(command -v $(RUBY))" && \
	  $(foreach v,$(PLATFORM_GEM_RUBIES),$(STAGE) "ruby $(v) interpreter" env $(call ruby_prefix,$(v)) && \
	    rubies="$$rubies $$($(call ruby_prefix,$(v)))/bin/ruby" && ) \
	  bullseye="" && rc=0 && { tools/bullseye/root.sh --check || rc=$$?; } && \
	  if [ $$rc = 77 ]; then echo "bullseye: skipped: this kernel refuses chroot, so the gem runs on no older system"; \
	  elif [ $$rc != 0 ]; then exit $$rc; \
	  else VELQUIN_BULLSEYE_ROOT=$(BULLSEYE_ROOT) JOBS=$(JOBS) $(STAGE) "bullseye root" tools/bullseye/root.sh && \
	    bullseye=$(BULLSEYE_ROOT); fi && \
	  VELQUIN_BULLSEYE_ROOT=$$bullseye JOBS=$(JOBS) $(STAGE) --summary 'passed' "platform gem" bash test/gem/platform_gem.sh $$rubies
