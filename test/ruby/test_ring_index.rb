# The ring's index of bound classes and modules stays current: a module that joins after the index read
# the ring, and a record rebound to a new class, are seen at the next call; another module's wrappers are
# recognised through their class (or an ancestor) and refused where their type does not fit.
require_relative "helper"

class TestRingIndex < Minitest::Test
  include VelquinTest

  ST_OK = 0
  ST_ERROR = -1

  def test_a_module_that_joins_later_is_recognised
    rows = run_fresh_json(<<~RUBY)
      require "velquinWrp"
      require "velquinCross"
      require "velquinRingLoad"
      t = VelquinWrp::TestIF.new
      text = ->(o) { t.plus_char(o, "!") rescue $!.class.name }
      status = ->(o, type) { VelquinCross.unwrap(o, type, 0)[0] }
      # Both copies of the runtime read the ring before the join.
      rows = [text.(VelquinRingLoad.plain), status.(VelquinRingLoad.plain, "_p_char")]
      VelquinRingLoad.join(3, 4)
      VelquinRingLoad.accept_as_char(1)
      subclass = Class.new(VelquinRingLoad::M1)
      rows << text.(VelquinRingLoad.wrapper(1, "ab"))
      rows << status.(VelquinRingLoad.wrapper(1, "ab"), "_p_char")
      rows << text.(VelquinRingLoad.untyped(subclass, "_p_RingLoad1_0", "cd"))
      rows << text.(VelquinRingLoad.wrapper(0, "ab"))
      rows << status.(VelquinRingLoad.wrapper(0, "ab"), "_p_RingLoad0_0")
      rows << status.(VelquinRingLoad.wrapper(2, "ab"), "_p_RingLoad0_0")
      rows << text.(VelquinRingLoad.untyped(VelquinRingLoad::M1, "_p_RingLoad0_0", "ab"))
      VelquinRingLoad.join(1, 2)
      rows << status.(VelquinRingLoad.wrapper(3), "_p_RingLoad3_0")
      puts JSON.dump(rows)
    RUBY
    assert_equal ["TypeError", ST_ERROR, "ab!", ST_OK, "cd!", "TypeError", ST_OK, ST_ERROR, "TypeError", ST_OK], rows
  end

  # A read without a type takes the object's native types from its class alone: the direct test against
  # the expected type's class cannot stand in for the index.
  def test_a_record_rebound_to_a_new_class_is_seen
    rows = run_fresh_json(<<~RUBY)
      require "velquinWrp"
      require "velquinCross"
      require "velquinRingLoad"
      VelquinRingLoad.join(1, 3)
      status = ->(o) { VelquinCross.unwrap(o, nil, 0)[0] }
      rows = [status.(VelquinRingLoad.untyped(Class.new, "_p_RingLoad0_1", "ab"))]
      rebound = VelquinCross.rebind("_p_RingLoad0_1", "Rebound")
      object = VelquinRingLoad.untyped(rebound, "_p_RingLoad0_1", "ab")
      rows << status.(object)
      # The old class keeps the records still bound to it, and no longer the rebound one.
      rows << status.(VelquinRingLoad.wrapper(0))
      rows << status.(VelquinRingLoad.untyped(VelquinRingLoad::M0, "_p_RingLoad0_1", "ab"))
      rows << status.(VelquinRingLoad.untyped(rebound, "_p_RingLoad0_2", "ab"))
      VelquinCross.rebind("_p_RingLoad0_2", "Rebound")
      rows << status.(VelquinRingLoad.untyped(rebound, "_p_RingLoad0_2", "ab"))
      rows << status.(object)
      puts JSON.dump(rows)
    RUBY
    assert_equal [ST_ERROR, ST_OK, ST_OK, ST_ERROR, ST_ERROR, ST_OK, ST_OK], rows
  end
end
