# VerifyCompaction.call compacts with a doubled heap, moving objects toward empty pages. Loaded by the
# suites' verify level and sent as source to fresh interpreters.
module VerifyCompaction
  # The heap keyword is expand_heap: where the interpreter takes it (3.2 on; double_heap: warns
  # "deprecated" on 3.3) and double_heap: where it rejects it (3.1); the first call finds out.
  @keyword = :expand_heap

  def self.call
    GC.verify_compaction_references(toward: :empty, @keyword => true)
  rescue ArgumentError => e
    raise unless @keyword == :expand_heap && e.message.include?("expand_heap")

    @keyword = :double_heap
    retry
  end
end
