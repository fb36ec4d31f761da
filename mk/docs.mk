# make docs: the API documentation with YARD ($(BUILD)/docs/yard) and rdoc ($(BUILD)/docs/rdoc, and ri data
# in $(BUILD)/docs/ri for `ri -d`), from the sources that .yardopts and .document name; both report coverage.
# The pages' pictures (docs/img/) go beside them, where the README's links point: YARD copies them itself
# (.yardopts), rdoc cannot keep their folder. Both HTML outputs load tools/rdoc_markdown.rb (GitHub's heading ids,
# pictures with alt text); the ri data is rdoc's own, as a gem install makes it.
.PHONY: docs

DOCS_DIR ?= $(BUILD)/docs

docs: test-prereqs
	@$(STAGE) --summary 'documented' yard yard doc --output-dir $(DOCS_DIR)/yard --db $(DOCS_DIR)/yardoc
	@$(STAGE) --summary 'documented' rdoc $(RUBY) -r ./tools/rdoc_markdown.rb -S rdoc --force-output --op $(DOCS_DIR)/rdoc
	@mkdir -p $(DOCS_DIR)/rdoc/docs && cp -r docs/img $(DOCS_DIR)/rdoc/docs/
	@$(STAGE) --summary 'documented' ri rdoc --force-output --ri --op $(DOCS_DIR)/ri
