# Successors of a tracked pointer are never kept alive for a predecessor whose removal will not come or
# has come: a tracked wrapper disowned as a type that does not track (a void* parameter) gives up its
# count, and a release that Ruby code interrupted is retried, so owned wrappers are destroyed when
# dropped. (Ruby 3.1 holds successors; later Rubies need not, and pass all the same.)
require_relative "helper"

class TrackingHeldTest < Minitest::Test
  include VelquinTest

  COUNT = 20

  # Run in a fresh interpreter (DISOWN_AS comes in front: the type name a void* read gives, nil): one
  # JSON line. The wrappers live in threads whose stacks are gone afterwards; frees that a build of
  # Ruby 4.1's rules keeps waiting are released before each count.
  ROUNDS = <<~'RUBY'
    require "velquinCross"
    COUNT = 20

    def settle
      4.times do
        GC.start
        DeferredFrees.release
        VelquinCross.widget(63)  # runs the queue
      end
    end

    Thread.new { COUNT.times { |i| VelquinCross.unwrap(VelquinCross.widget(i, true), DISOWN_AS, 1) } }.join
    settle
    destroyed = VelquinCross.destroyed_widgets
    Thread.new { COUNT.times { |i| VelquinCross.widget(i, true) } }.join
    settle
    puts JSON.dump("destroys" => VelquinCross.destroyed_widgets - destroyed)
  RUBY

  def test_successors_of_a_wrapper_disowned_as_an_untracked_type_are_destroyed
    [nil, "_p_char"].each do |type|
      r = run_fresh_json("DISOWN_AS = #{type.inspect}\n#{ROUNDS}", "-r", DEFERRED_FREES)
      assert_equal COUNT, r["destroys"], "disowned as #{type || 'void*'}: each later owned wrapper is destroyed"
    end
  end

  # W1 retagged, so that the lookup refuses it and W2 is made beside it (held on 3.1 while W1 counts);
  # both dropped. The first queue run that releases a W2 meets a TracePoint hook raising on the map's
  # []=; every W2 is destroyed all the same.
  INTERRUPTED = <<~'RUBY'
    require "velquinCross"
    COUNT = 20
    destroyed = VelquinCross.destroyed_widgets
    Thread.new do
      COUNT.times do |i|
        VelquinCross.widget(i, true).instance_variable_set(:@__swigtype__, "_p_Gadget")
        VelquinCross.widget(i, true)
      end
    end.join
    GC.start
    DeferredFrees.release
    hook = TracePoint.new(:c_return) do |t|
      raise IOError, "hook" if t.method_id == :[]= && t.defined_class == ObjectSpace::WeakMap
    end
    hook.enable
    raised = begin
      VelquinCross.widget(63)
      false
    rescue IOError
      true
    end
    hook.disable
    4.times do
      GC.start
      DeferredFrees.release
      VelquinCross.widget(63)
    end
    puts JSON.dump("raised" => raised || RUBY_VERSION >= "3.3", "destroys" => VelquinCross.destroyed_widgets - destroyed)
  RUBY

  def test_a_release_interrupted_by_ruby_code_is_retried
    r = run_fresh_json(INTERRUPTED, "-r", DEFERRED_FREES)
    assert r["raised"], "the hook interrupted a release"
    assert_equal 2 * COUNT, r["destroys"], "each dropped owner is destroyed"
  end
end
