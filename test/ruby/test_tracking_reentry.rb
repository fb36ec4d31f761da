# Ruby code that runs inside a tracked wrap (a TracePoint hook on the tracking map, a finalizer) and
# wraps the same pointer gets the wrapper being made, not a second one: one wrapper per pointer, and
# each owned widget destroyed once.
require_relative "helper"

class TrackingReentryTest < Minitest::Test
  include VelquinTest

  # Run in a fresh interpreter per case (MODE and OWN come in front): one JSON line.
  ROUNDS = <<~'RUBY'
    require "velquinCross"
    COUNT = 20
    $inner = nil

    # The Ruby code that wraps widget $round again from inside the outer wrap.
    def arm
      case MODE
      when "trace point"
        TracePoint.new(:c_return) do |t|
          next unless t.method_id == :[]= && t.defined_class == ObjectSpace::WeakMap
          $inner ||= VelquinCross.widget($round, OWN)
        end.tap(&:enable)
      when "finalizer"
        GC.stress = true
        nil
      end
    end

    # An object, dropped at once, whose finalizer wraps the round's widget.
    def bomb = ObjectSpace.define_finalizer(Object.new, proc { $inner ||= VelquinCross.widget($round, OWN) })

    # The rounds run in a thread whose stack is gone afterwards, so the wrappers can be collected.
    same, inner_made = Thread.new do
      hook = arm
      pairs = COUNT.times.map do |i|
        $round = i
        $inner = nil
        bomb if MODE == "finalizer"
        outer = VelquinCross.widget(i, OWN)
        [outer, $inner]
      end
      hook&.disable
      GC.stress = false
      $inner = nil
      [pairs.count { |outer, inner| outer.equal?(inner) }, pairs.count { |_, inner| inner }]
    end.value
    destroyed = VelquinCross.destroyed_widgets
    # A tracking operation runs the queue, which on Ruby 3.1 releases what the map held for a widget.
    4.times do
      GC.start
      VelquinCross.widget(63)
    end
    puts JSON.dump("same" => same, "inner" => inner_made, "destroys" => VelquinCross.destroyed_widgets - destroyed)
  RUBY

  CASES = [["trace point", 20], ["finalizer", 1]].freeze

  # The hook wraps inside every outer wrap; a finalizer at least once (where the collector runs it).
  def test_a_wrap_inside_a_wrap_returns_the_wrapper_being_made
    CASES.each do |mode, least_inner|
      [false, true].each do |own|
        where = "#{mode}, #{own ? 'owned' : 'borrowed'}"
        r = run_fresh_json("MODE = #{mode.inspect}\nOWN = #{own}\n#{ROUNDS}")
        assert_operator r["inner"], :>=, least_inner, "#{where}: the inner wrap ran"
        assert_equal r["inner"], r["same"], "#{where}: the inner wrap returns the outer's wrapper"
        if own
          assert_operator r["destroys"], :<=, 20, "#{where}: no widget destroyed twice"
        else
          assert_equal 0, r["destroys"], "#{where}: borrowed widgets are never destroyed"
        end
      end
    end
  end
end
