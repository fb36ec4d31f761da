# The compiled extensions as a user of the gem or of `rake compile` meets them: found through the load path
# alone (no build tree, no test hooks), with their results, exact errors and the lazily defined error classes.
require "minitest/autorun"
require "open3"
require "rbconfig"
require "velquinWrp"
require "velquinWrp/ring"

class ExtensionTest < Minitest::Test
  LOADED = $LOADED_FEATURES.grep(%r{/velquinWrp\.so\z}).first
  LOAD_DIR = File.dirname(LOADED)

  def setup
    @t = VelquinWrp::TestIF.new
  end

  # Runs code in a new interpreter with warnings on and only the directory the extension came from.
  def run_fresh(code)
    out, err, status = Open3.capture3(RbConfig.ruby, "-w", "-I", LOAD_DIR, "-e", code)
    [out, err, status.success?]
  end

  def test_loaded_from_the_expected_directory
    expected = ENV["VELQUIN_EXPECT_LOAD_DIR"]
    skip "no directory expected" unless expected
    assert_equal File.expand_path(expected), LOAD_DIR
  end

  def test_results
    [[[2, 3], 5], [[-7, 2], -5], [[2**31 - 1, 1], -2**31]].each do |args, sum|
      assert_equal sum, @t.plus_int(*args), "plus_int#{args}"
    end
    [[%w[ab cd], "abcd"], [[nil, "cd"], "cd"], [[nil, nil], nil], [["a\0b", "c"], "ac"]].each do |args, text|
      result = @t.plus_char(*args)
      text ? assert_equal(text, result, "plus_char#{args}") : assert_nil(result, "plus_char#{args}")
    end
  end

  def test_exact_errors
    deleted = VelquinWrp::TestIF.allocate
    cases = [
      [TypeError, "Expected argument 1 of type int, but got String \"abc\"\n\tin SWIG method 'plus_int'",
       -> { @t.plus_int("abc", 2) }],
      [RangeError, "Expected argument 2 of type int, but got Integer 1099511627776\n\tin SWIG method 'plus_int'",
       -> { @t.plus_int(2, 2**40) }],
      [TypeError, "Expected argument 1 of type char const *, but got Integer 5\n\tin SWIG method 'plus_char'",
       -> { @t.plus_char(5, "x") }],
      [ArgumentError, "wrong # of arguments(1 for 2)", -> { @t.plus_int(1) }],
      [RuntimeError, /\AExpected argument 0 of type TestIF \*, but got VelquinWrp::TestIF #<VelquinWrp::TestIF/,
       -> { deleted.plus_int(1, 2) }],
    ]
    cases.each do |klass, message, call|
      e = assert_raises(klass, &call)
      message.is_a?(Regexp) ? assert_match(message, e.message) : assert_equal(message, e.message)
    end
  end

  def test_error_classes_are_defined_when_first_raised
    out, err, ok = run_fresh(<<~RUBY)
      require "velquinWrp"
      before = defined?(ObjectPreviouslyDeleted).inspect
      begin
        VelquinWrp::TestIF.allocate.plus_int(1, 2)
      rescue RuntimeError => e
        print before, " ", e.class, " < ", e.class.superclass, " ", defined?(NullReferenceError).inspect
      end
    RUBY
    assert ok, err
    assert_equal "nil ObjectPreviouslyDeleted < RuntimeError nil", out
  end

  def test_version_is_the_gems
    version_rb = $LOAD_PATH.map { |dir| File.join(dir, "velquinWrp/version.rb") }.find { |path| File.exist?(path) }
    skip "no velquinWrp/version.rb on the load path" unless version_rb
    assert_equal File.read(version_rb)[/VERSION = "([^"]+)"/, 1], VelquinWrp::VERSION
    assert_predicate VelquinWrp::VERSION, :frozen?
  end

  def test_loading_is_silent_and_the_ring_sound
    out, err, ok = run_fresh('require "velquinWrp"; require "velquinWrp/ring"; p VelquinWrpRing.check')
    assert ok, err
    assert_equal ["[]\n", ""], [out, err]
    assert_equal 1, VelquinWrpRing.modules.size
  end
end
