# make lint: RuboCop on the Ruby files (tests, benchmarks, soaks, extconf scripts, Rakefile, gemspec), as
# .rubocop.yml configures it; part of make test beside format-check.
.PHONY: lint

lint: test-prereqs
	@$(STAGE) --summary 'files inspected' rubocop rubocop --no-color

TEST_EXTRA += lint
