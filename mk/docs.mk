# make docs: the API documentation with YARD ($(BUILD)/docs/yard) and rdoc ($(BUILD)/docs/rdoc, and ri data
# in $(BUILD)/docs/ri for `ri -d`), from the sources that .yardopts and .document name; both report coverage.
# The pages' pictures (docs/img/) go beside them, where the README's links point: YARD copies them itself
# (.yardopts), rdoc cannot keep their folder.
.PHONY: docs

DOCS_DIR ?= $(BUILD)/docs

docs: test-prereqs
	@$(STAGE) --summary 'documented' yard yard doc --output-dir $(DOCS_DIR)/yard --db $(DOCS_DIR)/yardoc
	@$(STAGE) --summary 'documented' rdoc rdoc --force-output --op $(DOCS_DIR)/rdoc
	@mkdir -p $(DOCS_DIR)/rdoc/docs && cp -r docs/img $(DOCS_DIR)/rdoc/docs/
	@$(STAGE) --summary 'documented' ri rdoc --force-output --ri --op $(DOCS_DIR)/ri
