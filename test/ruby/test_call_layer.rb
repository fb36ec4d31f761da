# A class of the test module built through the same call layer as TestIF: a method of another
# arity, with an argument of another kind, gets its arity, receiver and argument errors from its row.
require_relative "helper"
require "velquinWrp"
require "velquinCross"

class CallLayerTest < Minitest::Test
  include VelquinTest

  def test_results
    w = VelquinCross.widget(3)
    [[0.5, 1.5], [2, 6.0], [-1, -3.0], [2**64, 3.0 * 2**64]].each do |factor, expected|
      assert_equal expected, w.weighted(factor), "weighted(#{factor})"
    end
    assert_kind_of Float, w.weighted(1)
  end

  def test_arity_takes_the_expected_count_from_the_row
    w = VelquinCross.widget(1)
    [[], [1, 2], [1, 2, 3]].each do |args|
      e = assert_raises(ArgumentError) { w.weighted(*args) }
      assert_equal "wrong # of arguments(#{args.size} for 1)", e.message
    end
  end

  def test_argument_errors_name_the_kind_and_the_method
    w = VelquinCross.widget(1)
    [["x", TypeError, "String", '"x"'], [nil, TypeError, "NilClass", "nil"], [2**1024, RangeError, "Integer", (2**1024).inspect[0, 30] + "..."]]
      .each do |value, klass, class_name, shown|
      e = assert_raises(klass) { w.weighted(value) }
      assert_equal VelquinTest.argument_text(1, "double", class_name, shown, "weighted"), e.message
    end
  end
end
