# TestIF objects: allocation, construction, deletion by the GC, subclasses and constructor failures.
require_relative "helper"
require "velquinWrp"

class LifecycleTest < Minitest::Test
  include VelquinTest
  Hooks = VelquinTest::Hooks

  def test_new_constructs_a_tagged_live_object
    before = Hooks.live_objects
    t = VelquinWrp::TestIF.new
    assert_instance_of VelquinWrp::TestIF, t
    assert_equal "_p_TestIF", t.instance_variable_get(:@__swigtype__)
    assert_equal before + 1, Hooks.live_objects
    assert_equal 5, t.plus_int(2, 3)
  end

  def test_wrong_argument_count_to_new_and_initialize
    [[1], [1, 2], [nil, nil, nil]].each do |args|
      e = assert_raises(ArgumentError) { VelquinWrp::TestIF.new(*args) }
      assert_equal "wrong # of arguments(#{args.size} for 0)", e.message
    end
    t = VelquinWrp::TestIF.allocate
    e = assert_raises(ArgumentError) { t.send(:initialize, 1) }
    assert_equal "wrong # of arguments(1 for 0)", e.message
    assert_object_deleted { t.plus_int(1, 2) }
  end

  def test_collected_wrappers_delete_their_objects
    settle_gc
    before = Hooks.live_objects
    2000.times { VelquinWrp::TestIF.new }
    settle_gc
    assert_operator Hooks.live_objects - before, :<=, 10, "the GC deletes collected wrappers' objects"
  end

  def test_allocate_gives_an_empty_wrapper_that_deletes_nothing
    settle_gc
    before = Hooks.live_objects
    1000.times { VelquinWrp::TestIF.allocate }
    t = VelquinWrp::TestIF.allocate
    assert_equal "_p_TestIF", t.instance_variable_get(:@__swigtype__)
    settle_gc
    assert_equal before, Hooks.live_objects
  end

  def test_initialize_twice_replaces_and_deletes_the_owned_object
    t = VelquinWrp::TestIF.new
    before = Hooks.live_objects
    t.send(:initialize)
    t.send(:initialize)
    assert_equal before, Hooks.live_objects, "the replaced objects are not leaked"
    assert_equal 3, t.plus_int(1, 2)
    assert_equal "ab", t.plus_char("a", "b")
  end

  def test_ruby_subclass_inherits_allocation_and_methods
    sub = Class.new(VelquinWrp::TestIF) do
      def initialize
        super
        @extra = 1
      end

      def twice(a) = plus_int(a, a)
    end
    s = sub.new
    assert_equal "_p_TestIF", s.instance_variable_get(:@__swigtype__)
    assert_equal 8, s.twice(4)
    assert_equal "xy", s.plus_char("x", "y")
    assert_object_deleted { sub.allocate.plus_char("a", "b") }
  end

  def test_dup_and_clone_give_wrappers_without_an_object
    t = VelquinWrp::TestIF.new
    [t.dup, t.clone].each do |copy|
      e = assert_object_deleted { copy.plus_int(1, 2) }
      assert_match(/\AExpected argument 0 of type TestIF \*, but got VelquinWrp::TestIF #<VelquinWrp::TestIF/, e.message)
    end
  end

  def test_constructor_exceptions_become_ruby_exceptions
    cases = {
      bad_alloc: [NoMemoryError, "failed to allocate memory"],
      runtime_error: [RuntimeError, "velquin test failure: 100% planned"],
      int: [RuntimeError, "unknown C++ exception from velquin"],
    }
    cases.each do |kind, (klass, message)|
      before = Hooks.live_objects
      Hooks.throw_next(kind)
      e = assert_raises(klass) { VelquinWrp::TestIF.new }
      assert_equal klass, e.class
      assert_equal message, e.message
      assert_equal before, Hooks.live_objects, "nothing constructed for #{kind}"
    end
  end

  def test_failed_reinitialize_keeps_the_previous_object
    t = VelquinWrp::TestIF.new
    Hooks.throw_next(:runtime_error)
    assert_raises(RuntimeError) { t.send(:initialize) }
    assert_equal 7, t.plus_int(3, 4)
  end
end
