# make docs: the API documentation with YARD ($(BUILD)/docs/yard) and rdoc ($(BUILD)/docs/rdoc, and ri data
# in $(BUILD)/docs/ri for `ri -d`), from the sources that .yardopts and .document name; both report coverage.
.PHONY: docs

DOCS_DIR = $(BUILD)/docs

docs: test-prereqs
	@$(STAGE) --summary 'documented' yard yard doc --output-dir $(DOCS_DIR)/yard --db $(DOCS_DIR)/yardoc
	@$(STAGE) --summary 'documented' rdoc rdoc --force-output --op $(DOCS_DIR)/rdoc
	@$(STAGE) --summary 'documented' ri rdoc --force-output --ri --op $(DOCS_DIR)/ri
