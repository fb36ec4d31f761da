# The emulation of Ruby 4.1's deferred free functions (VELQUIN_RUBY41_RULES): collections alone run no
# free function; the frees run in batches once 65,536 wait, or when released. Other builds free at once.
require_relative "helper"
require "velquinWrp"

class DeferredFreesTest < Minitest::Test
  include VelquinTest

  BATCH = 65_536
  DEFERRED = RUBY41_RULES

  def raw_live = Hooks::LIVE.call

  def collect = 3.times { GC.start(full_mark: true, immediate_sweep: true) }

  # Made in a thread of its own, whose stack is gone afterwards, so that no stack slot keeps them.
  def drop(count) = Thread.new { Array.new(count) { VelquinWrp::TestIF.new }.size }.value

  def setup
    Hooks.settle_gc
  end

  def test_collections_leave_the_frees_waiting_until_released
    before = raw_live
    drop(1000)
    collect
    waiting = raw_live - before
    DeferredFrees.release
    if DEFERRED
      assert_operator waiting, :>=, 990, "a collection ran the frees (the stack scan may keep a few)"
    else
      assert_operator waiting, :<=, 10, "the frees ran in the collection"
    end
    assert_operator raw_live - before, :<=, 10, "released, the objects are gone"
  end

  def test_a_full_batch_runs_without_a_release
    skip "frees run in the collection in this build" unless DEFERRED
    before = raw_live
    drop(BATCH + 1000)
    collect
    left = raw_live - before
    assert_operator left, :<, BATCH, "a batch of #{BATCH} ran by itself"
    assert_operator left, :>=, 990, "only full batches run by themselves"
    DeferredFrees.release
    assert_operator raw_live - before, :<=, 10
  end
end
