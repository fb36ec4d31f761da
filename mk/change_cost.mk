# What a method, an argument kind and a class cost (tools/change_cost.rb): each change on its own clone
# of HEAD, built afresh and checked by every ctest suite and the platform gem. make test runs the class
# change in one object mode; make change-cost runs all three in both.
.PHONY: test-change-class change-cost

test-change-class: test-prereqs
	@$(STAGE) --summary 'no existing test edited|tests edited|tests failed' "class change" $(RUBY) tools/change_cost.rb --changes=class --modes=untyped --jobs=$(JOBS)

change-cost: test-prereqs
	@$(STAGE) --summary 'hunks' "change cost" $(RUBY) tools/change_cost.rb --jobs=$(JOBS)
	@grep -E '^[a-z].*hunks|^  ' $(STAGE_LOG_DIR)/change_cost.log

TEST_EXTRA += test-change-class
