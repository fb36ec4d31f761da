# Compaction between load, objects, calls and cross-module use changes nothing the calls return or raise.
require_relative "helper"

class CompactionTest < Minitest::Test
  include VelquinTest

  # Runs in a fresh interpreter; COMPACT and VerifyCompaction are defined in front of it. Every line is
  # "label => outcome", with addresses masked; the last line counts how often a kept object was moved.
  PHASES = <<~'RUBY'
    require "objspace"
    $kept = []
    $moved = 0

    def address(object) = ObjectSpace.dump(object)[/"address":"(0x\h+)"/, 1]

    def between_phases
      return unless COMPACT
      before = $kept.map { |object| address(object) }
      VerifyCompaction.call
      $moved += $kept.zip(before).count { |object, was| address(object) != was }
    end

    def show(label)
      outcome = begin
        yield.inspect
      rescue Exception => e
        "#{e.class}: #{e.message}"
      end
      puts "#{label} => #{outcome.gsub(/0x\h+/, "0x?")}"
    end

    # Load.
    require "velquinWrp"
    show("constants") { SWIG.constants.sort }
    show("anchor") { $swig_runtime_data_type_pointer4.class }
    show("trackings") { SWIG.instance_variable_get(:@__trackings__) }
    between_phases

    # Objects, kept across all later phases.
    sub = Class.new(VelquinWrp::TestIF) { def twice(a) = plus_int(a, a) }
    t = VelquinWrp::TestIF.new
    empty = VelquinWrp::TestIF.allocate
    s = sub.new
    copy = t.dup
    texts = [+"left", "right".freeze, "a\0b", "é" * 3, "x" * 100]
    $kept.push(t, empty, s, copy, *texts)
    show("tags") { [t, empty, s, copy].map { |object| object.instance_variable_get(:@__swigtype__) } }
    between_phases

    # Calls, twice: before and after the objects and Strings they use have moved.
    calls = lambda do |round|
      show("#{round} plus_int") { [t.plus_int(2, 3), s.twice(21), t.plus_int(2**31 - 1, 1)] }
      show("#{round} plus_char") { texts.each_cons(2).map { |a, b| t.plus_char(a, b) } }
      show("#{round} null") { [t.plus_char(nil, "x"), s.plus_char(nil, nil)] }
      show("#{round} range") { t.plus_int(2**40, 1) }
      show("#{round} type") { t.plus_int(1, "abc") }
      show("#{round} char type") { t.plus_char(5, "x") }
      show("#{round} deleted") { empty.plus_int(1, 2) }
      show("#{round} deleted copy") { copy.plus_char("a", "b") }
      show("#{round} arity") { t.plus_int(1) }
      show("#{round} deleted class") { ObjectPreviouslyDeleted.superclass }
    end
    calls.call("first")
    between_phases
    calls.call("second")
    between_phases

    # Cross-module: char pointers, Gadgets through the cast list, tracked widgets.
    require "velquinCross"
    pointer = VelquinCross.char_pointer("ptr")
    gadget, part = VelquinCross.gadget(1)
    widget = VelquinCross.widget(5)
    widget_address = VelquinCross.unwrap(widget, "_p_Widget", 0)[1]
    $kept.push(pointer, gadget, widget)
    show("pointer") { [t.plus_char(pointer, "!"), t.plus_char("<", pointer)] }
    show("gadget") { VelquinCross.unwrap(gadget, "_p_Widget", 0)[1] == part }
    show("tracked") { VelquinCross.widget(5).equal?(widget) }
    show("trackings") { SWIG.instance_variable_get(:@__trackings__).size }
    between_phases
    # The tracked widget is found again as itself, and its entry names where it is now. What
    # velquinWrp made tracks nothing and stays valid.
    show("moved tracked") { VelquinCross.widget(5).equal?(widget) }
    show("moved entry") do
      SWIG.instance_variable_get(:@__trackings__)[VelquinCross.pointer_key(widget_address)] == Integer(address(widget))
    end
    show("moved pointer") { [t.plus_char(pointer, "!"), s.plus_char(texts[0], pointer)] }
    show("moved gadget") { VelquinCross.unwrap(gadget, "_p_Widget", 0)[1] == part }
    show("moved widget") { VelquinCross.unwrap(widget, "_p_Widget", 0)[1] == widget_address }
    show("moved testif") { VelquinCross.unwrap(t, "_p_TestIF", 0).first(1) + [t.plus_int(40, 2)] }
    show("fresh tracked") { VelquinCross.widget(6).equal?(VelquinCross.widget(6)) }
    show("trackings") { SWIG.instance_variable_get(:@__trackings__).size }
    calls.call("third")
    puts "# moves #{$moved}"
  RUBY

  def run_phases(compact)
    out, err, ok = run_fresh("COMPACT = #{compact}\n#{VERIFY_COMPACTION}#{PHASES}")
    assert ok, "compact=#{compact}: #{err}"
    assert_equal "", err, "compact=#{compact} warned"
    lines = out.lines(chomp: true)
    moved = lines.last[/\A# moves (\d+)\z/, 1]
    refute_nil moved, "the script ran to its end"
    [lines[0...-1], Integer(moved)]
  end

  def test_outcomes_do_not_depend_on_compaction
    skip "GC.verify_compaction_references is missing" unless GC.respond_to?(:verify_compaction_references)
    plain, unmoved = run_phases(false)
    compacted, moved = run_phases(true)
    assert_equal 0, unmoved
    assert_operator moved, :>, 0, "the compactions moved none of the kept objects"
    assert_equal plain, compacted
    # The plain run itself is right, so equal outcomes are right outcomes.
    text = "#{plain.join("\n")}\n"
    deleted = "ObjectPreviouslyDeleted: Expected argument 0 of type TestIF *, but got VelquinWrp::TestIF " \
              "#<VelquinWrp::TestIF:0x?...\n\tin SWIG method 'plus_int'"
    [
      "tags => [\"_p_TestIF\", \"_p_TestIF\", \"_p_TestIF\", \"_p_TestIF\"]",
      "third plus_int => [5, 42, -2147483648]",
      "third plus_char => #{["leftright", "righta", "aééé", "ééé" + "x" * 100].inspect}",
      "third null => [\"x\", nil]",
      "third range => RangeError: Expected argument 1 of type int, but got Integer 1099511627776\n\tin SWIG method 'plus_int'",
      "third type => TypeError: Expected argument 2 of type int, but got String \"abc\"\n\tin SWIG method 'plus_int'",
      "third deleted => #{deleted}",
      "third arity => ArgumentError: wrong # of arguments(1 for 2)",
      "third deleted class => RuntimeError",
      "moved pointer => [\"ptr!\", \"leftptr\"]",
      "moved gadget => true", "moved widget => true", "moved tracked => true", "moved entry => true", "moved testif => [0, 42]", "fresh tracked => true",
      "trackings => 2",
    ].each { |line| assert_includes text, "#{line}\n" }
  end
end
