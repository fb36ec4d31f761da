# plus_int and plus_char: results, argument conversion, and the exact error for every wrong argument.
require_relative "helper"
require "velquinWrp"
require "velquinCross"

class CallsTest < Minitest::Test
  include VelquinTest
  Hooks = VelquinTest::Hooks

  def setup
    @t = VelquinWrp::TestIF.new
  end

  def test_plus_int_results
    [[2, 3, 5], [-7, 2, -5], [-2, -3, -5], [0, 0, 0], [2**31 - 1, 1, -2**31], [-2**31, -1, 2**31 - 1],
     [2**31 - 1, 2**31 - 1, -2], [-2**31, 0, -2**31]].each do |a, b, sum|
      assert_equal sum, @t.plus_int(a, b), "#{a} + #{b}"
    end
  end

  def test_plus_char_results
    assert_equal "abcd", @t.plus_char("ab", "cd")
    assert_equal "cd", @t.plus_char(nil, "cd")
    assert_equal "ab", @t.plus_char("ab", nil)
    assert_equal "", @t.plus_char("", "")
    assert_nil @t.plus_char(nil, nil)
    assert_equal "ac", @t.plus_char("a\0b", "c"), "the library sees text up to the first NUL"
    assert_equal "ab", @t.plus_char("a".freeze, "b".freeze)
    result = @t.plus_char("é", "")
    assert_equal "é", result
    assert_equal Encoding.default_external, result.encoding
    refute result.frozen?
  end

  def test_results_are_copies
    first = @t.plus_char("ab", "cd")
    @t.plus_char("xy", "z")
    assert_equal "abcd", first, "a later call does not change an earlier result"
  end

  def test_text_arguments_are_passed_without_copying
    a = +"left"
    b = "right".freeze
    @t.plus_char(a, b)
    assert_equal [Fiddle::Pointer[a].to_i, Fiddle::Pointer[b].to_i], Hooks.last_text_args
    @t.plus_char(nil, b)
    assert_equal [0, Fiddle::Pointer[b].to_i], Hooks.last_text_args
  end

  def test_char_pointer_objects_pass_their_pointer
    p = VelquinCross.char_pointer("wrapped")
    address = VelquinCross.unwrap(p, "_p_char", 0)[1]
    assert_instance_of SWIG::TYPE_p_char, p
    assert_equal "wrapped!", @t.plus_char(p, "!")
    assert_equal address, Hooks.last_text_args.first
  end

  def test_arity_errors
    [[], [1], [1, 2, 3]].each do |args|
      %i[plus_int plus_char].each do |method|
        e = assert_raises(ArgumentError) { @t.public_send(method, *args) }
        assert_equal "wrong # of arguments(#{args.size} for 2)", e.message
      end
    end
  end

  def test_plus_int_rejects_each_wrong_value_exactly
    long_string = "x" * 40
    rows = [
      ["abc", TypeError, "String", '"abc"'],
      [1.5, TypeError, "Float", "1.5"],
      [7.0, TypeError, "Float", "7.0"],
      [nil, TypeError, "NilClass", "nil"],
      [true, TypeError, "TrueClass", "true"],
      [false, TypeError, "FalseClass", "false"],
      [:sym, TypeError, "Symbol", ":sym"],
      ["7", TypeError, "String", '"7"'],
      [2**31, RangeError, "Integer", "2147483648"],
      [-2**31 - 1, RangeError, "Integer", "-2147483649"],
      [2**62, RangeError, "Integer", (2**62).to_s],
      [-2**63, RangeError, "Integer", (-2**63).to_s],
      [2**63 - 1, RangeError, "Integer", (2**63 - 1).to_s],
      [2**63, TypeError, "Integer", (2**63).to_s],
      [-2**63 - 1, TypeError, "Integer", (-2**63 - 1).to_s],
      [2**70, TypeError, "Integer", (2**70).to_s],
      [2**120, TypeError, "Integer", (2**120).to_s[0, 30] + "..."],
      [long_string, TypeError, "String", long_string.inspect[0, 30] + "..."],
      ["%s%d%n", TypeError, "String", '"%s%d%n"'],
      [[1, 2], TypeError, "Array", "[1, 2]"],
    ]
    rows.each do |value, klass, given_class, inspected|
      e = assert_raises(klass) { @t.plus_int(value, 2) }
      assert_equal klass, e.class, value.inspect
      assert_equal argument_text(1, "int", given_class, inspected, "plus_int"), e.message
      e = assert_raises(klass) { @t.plus_int(2, value) }
      assert_equal argument_text(2, "int", given_class, inspected, "plus_int"), e.message
    end
  end

  def test_inspection_is_cut_after_thirty_bytes
    thirty = "a" * 28  # inspects as 30 bytes with its quotes
    e = assert_raises(TypeError) { @t.plus_int(thirty, 1) }
    assert_equal argument_text(1, "int", "String", thirty.inspect, "plus_int"), e.message
    e = assert_raises(TypeError) { @t.plus_int(thirty + "a", 1) }
    assert_equal argument_text(1, "int", "String", (thirty + "a").inspect[0, 30] + "...", "plus_int"), e.message
    multibyte = "é" * 20  # the cut may split a character: bytes, not characters
    e = assert_raises(TypeError) { @t.plus_int(multibyte, 1) }
    assert e.message.b.include?(multibyte.inspect.b[0, 30] + "...")
    e = assert_raises(TypeError) { @t.plus_int("é", 1) }
    assert_equal argument_text(1, "int", "String", '"é"', "plus_int"), e.message
  end

  def test_plus_char_rejects_each_wrong_value_exactly
    wrapper = VelquinWrp::TestIF.new
    widget = VelquinCross.widget(1)
    rows = [
      [5, "Integer", "5"],
      [1.0, "Float", "1.0"],
      [true, "TrueClass", "true"],
      [:sym, "Symbol", ":sym"],
      [["a"], "Array", '["a"]'],
      [wrapper, "VelquinWrp::TestIF", wrapper.inspect[0, 30] + "..."],
      [widget, "VelquinCross::Widget", widget.inspect[0, 30] + "..."],
    ]
    rows.each do |value, given_class, inspected|
      e = assert_raises(TypeError) { @t.plus_char(value, "b") }
      assert_equal argument_text(1, "char const *", given_class, inspected, "plus_char"), e.message
      e = assert_raises(TypeError) { @t.plus_char("a", value) }
      assert_equal argument_text(2, "char const *", given_class, inspected, "plus_char"), e.message
    end
  end

  # Data objects without a tag get the usual argument error, naming the argument and the method.
  def test_data_objects_without_a_tag_get_the_argument_error
    [Time.now, proc {}, Fiddle::Pointer.new(0)].each do |value|
      inspected = value.inspect.bytesize > 30 ? "#{value.inspect.byteslice(0, 30)}..." : value.inspect
      [[1, [value, "b"]], [2, ["a", value]]].each do |argn, args|
        e = assert_raises(TypeError) { @t.plus_char(*args) }
        assert_equal argument_text(argn, "char const *", value.class.name, inspected, "plus_char"), e.message
      end
    end
  end

  def test_tags_that_are_not_strings_run_no_code
    # Converting such a tag would call its to_str, which could free what argument 1 lent.
    victim = +("a" * 64)
    tag = Object.new
    calls = 0
    tag.define_singleton_method(:to_str) { calls += 1; victim.replace("b" * 100_000); "_p_char" }
    pointer = VelquinCross.char_pointer("!")
    pointer.instance_variable_set(:@__swigtype__, tag)
    e = assert_raises(TypeError) { @t.plus_char(victim, pointer) }
    assert_equal argument_text(2, "char const *", "SWIG::TYPE_p_char", pointer.inspect[0, 30] + "...", "plus_char"),
                 e.message
    assert_equal 0, calls
    assert_equal "a" * 64, victim
  end

  def test_receiver_without_object
    empty = VelquinWrp::TestIF.allocate
    %i[plus_int plus_char].each do |method|
      e = assert_object_deleted { empty.public_send(method, 1, 2) }
      assert_equal argument_text(0, "TestIF *", "VelquinWrp::TestIF", empty.inspect[0, 30] + "...", method), e.message
    end
  end

  def test_arguments_are_checked_in_order
    empty = VelquinWrp::TestIF.allocate
    assert_match(/\AExpected argument 1 of type int/, assert_raises(TypeError) { @t.plus_int("a", nil) }.message)
    assert_match(/\AExpected argument 2 of type int, but got NilClass/, assert_raises(TypeError) { @t.plus_int(1, nil) }.message)
    assert_match(/\AExpected argument 1 of type int, but got Integer/, assert_raises(RangeError) { @t.plus_int(2**40, nil) }.message)
    assert_match(/\AExpected argument 0 of type TestIF \*/, assert_object_deleted { empty.plus_int("a", nil) }.message)
    assert_match(/\AExpected argument 1 of type char const \*/, assert_raises(TypeError) { @t.plus_char(1, 2) }.message)
    assert_match(/\AExpected argument 0 /, assert_object_deleted { empty.plus_char(1, 2) }.message)
  end

  def test_library_exceptions_become_ruby_exceptions
    [[:bad_alloc, NoMemoryError], [:runtime_error, RuntimeError], [:int, RuntimeError]].each do |kind, klass|
      Hooks.throw_next(kind)
      assert_equal klass, assert_raises(klass) { @t.plus_int(1, 2) }.class
      Hooks.throw_next(kind)
      assert_equal klass, assert_raises(klass) { @t.plus_char("a", "b") }.class
    end
    assert_equal 3, @t.plus_int(1, 2), "the object stays usable"
  end

  def test_inspect_that_raises_propagates
    hostile = Object.new
    def hostile.inspect = raise(IOError, "no inspect")
    assert_equal "no inspect", assert_raises(IOError) { @t.plus_int(hostile, 1) }.message
  end
end
