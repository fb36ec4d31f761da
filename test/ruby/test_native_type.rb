# A wrapper is read as the type native code recorded when it was made; its @__swigtype__ tag is only a
# copy. Forged tags (set anew, or the tag String changed in place) on real wrappers, and the honest
# objects beside them: converters, links without one, a rebound type, disowning.
require_relative "helper"
require "json"
require "velquinWrp"
require "velquinCross"

class NativeTypeTest < Minitest::Test
  include VelquinTest

  ST_OK = 0
  ST_ERROR = -1
  PTR_OWN = 1
  PTR_DISOWN = 1

  class TestIFSubclass < VelquinWrp::TestIF; end

  # The objects of the table, each made fresh, with what the object really is.
  OBJECTS = {
    "TestIF" => -> { VelquinWrp::TestIF.new },
    "TestIF subclass" => -> { TestIFSubclass.new },
    "Widget" => -> { VelquinCross.widget(5) },
    "Gadget" => -> { VelquinCross.gadget(5).first },
    "char pointer" => -> { VelquinCross.char_pointer("ab") },
  }.freeze

  FORGERIES = {
    set: ->(object, tag) { object.instance_variable_set(:@__swigtype__, tag) },
    replace: ->(object, tag) { object.instance_variable_get(:@__swigtype__).replace(tag) },
  }.freeze

  # [object, forged tag, how it is used, its sound outcome]. Uses: :text (plus_char's first argument),
  # :receiver (plus_int on it), [:unwrap, type] (the runtime's unwrap of the test module).
  # Outcomes: :argument_error (the usual TypeError naming argument 1 and plus_char), :refused (ST_ERROR),
  # :own_type (read as what it is: the receiver works, the unwrap gives its own pointer).
  ROWS = [
    ["TestIF", "_p_char", :text, :argument_error],
    ["TestIF", "_p_char", :receiver, :own_type],
    ["TestIF", "_p_char", [:unwrap, "_p_char"], :refused],
    ["TestIF", "_p_Widget", [:unwrap, "_p_Widget"], :refused],
    ["TestIF", "_p_TestIF\0", [:unwrap, nil], :refused],
    ["TestIF subclass", "_p_char", :text, :argument_error],
    ["TestIF subclass", "_p_char", :receiver, :own_type],
    ["Widget", "_p_char", :text, :argument_error],
    ["Widget", "_p_Gadget", [:unwrap, "_p_Widget"], :own_type],
    ["Widget", "_p_Gadget", [:unwrap, "_p_Gadget"], :refused],
    ["Gadget", "_p_char", :text, :argument_error],
    ["Gadget", "_p_Widget", [:unwrap, "_p_Widget"], :refused],
    ["Gadget", "_p_Sprocket", [:unwrap, "_p_Widget"], :refused],
    ["Gadget", "_p_Widget", [:unwrap, nil], :refused],
    ["char pointer", "_p_Label", :text, :argument_error],
    ["char pointer", "_p_Gadget", [:unwrap, "_p_Widget"], :refused],
    ["char pointer", "_p_TestIF", [:unwrap, "_p_TestIF"], :refused],
    ["char pointer", "_p_Widget", :text, :argument_error],
  ].freeze

  def unwrap(object, type, flags = 0) = VelquinCross.unwrap(object, type, flags)

  def shown(object) = object.inspect.bytesize > 30 ? "#{object.inspect.byteslice(0, 30)}..." : object.inspect

  # What a use of an object gives: [:raised, class, message] or the result.
  def outcome_of(object, use)
    t = VelquinWrp::TestIF.new
    case use
    when :text then t.plus_char(object, "")
    when :receiver then object.plus_int(2, 3)
    else unwrap(object, use[1]).first(2)
    end
  rescue StandardError => e
    [:raised, e.class.name, e.message]
  end

  def expected_outcome(name, object, use, outcome)
    case outcome
    when :argument_error
      [:raised, "TypeError", argument_text(1, "char const *", object.class.name, shown(object), "plus_char")]
    when :refused then [ST_ERROR, 0]
    when :own_type then use == :receiver ? 5 : [ST_OK, unwrap(OBJECTS.fetch(name).call, nil)[1]]
    end
  end

  # Every row is tried, and every one that gives something else is reported.
  def test_forged_tags_on_real_wrappers
    wrong = FORGERIES.flat_map do |forgery, forge|
      ROWS.filter_map do |name, tag, use, outcome|
        object = OBJECTS.fetch(name).call
        forge.call(object, tag)
        wanted = expected_outcome(name, object, use, outcome)
        got = outcome_of(object, use)
        next if got == wanted && object.instance_variable_get(:@__swigtype__) == tag

        "#{name}, tag #{forgery} to #{tag.inspect}, #{use.inspect}: wanted #{outcome} #{wanted.inspect}, got #{got.inspect}"
      end
    end
    assert_empty wrong, "#{wrong.size} of #{FORGERIES.size * ROWS.size} cases"
  end

  # A tag that is missing or no String differs from every native type's name.
  def test_missing_and_odd_tags_on_real_wrappers
    wrong = [nil, :_p_char, 5].product(OBJECTS.keys).filter_map do |tag, name|
      object = OBJECTS.fetch(name).call
      object.instance_variable_set(:@__swigtype__, tag)
      wanted = [[:raised, "TypeError", argument_text(1, "char const *", object.class.name, shown(object), "plus_char")],
                [ST_ERROR, 0]]
      got = [outcome_of(object, :text), unwrap(object, nil).first(2)]
      "#{name} tagged #{tag.inspect}: as text and as a void* got #{got.inspect}" unless got == wanted
    end
    assert_empty wrong
  end

  # velquinWrp of this mode beside the test module of the other: each reads the other's objects as their
  # native type, typed (wrap_struct_name) or untyped (class).
  def test_forged_tags_across_object_modes
    other = ENV.fetch("VELQUIN_OTHER_MODE_DIR", "")
    skip "no build of the other object mode" if other.empty?
    out, err, ok = run_fresh(<<~RUBY)
      require "velquinWrp"
      require #{File.join(other, 'velquinCross.so').inspect}
      t = VelquinWrp::TestIF.new
      forged = {
        "TestIF" => VelquinWrp::TestIF.new, "Widget" => VelquinCross.widget(7),
        "Gadget" => VelquinCross.gadget(7).first, "char pointer" => VelquinCross.char_pointer("ab"),
      }
      forged.each { |name, object| object.instance_variable_set(:@__swigtype__, name == "char pointer" ? "_p_Label" : "_p_char") }
      forged.each do |name, object|
        puts [name, (t.plus_char(object, "") rescue $!.class), VelquinCross.unwrap(object, "_p_char", 0)[0]].join(" ")
      end
      puts ["label", t.plus_char(VelquinCross.label("hello"), "!"), VelquinCross.typed? == (ENV["VELQUIN_OBJECT_MODE"] != "typed")].join(" ")
    RUBY
    assert ok, err
    assert_equal ["TestIF TypeError -1", "Widget TypeError -1", "Gadget TypeError -1", "char pointer TypeError -1",
                  "label hello! true"], out.lines.map(&:chomp)
  end

  # --- Honest objects: read as before --------------------------------------------------------------

  def test_a_natively_made_label_goes_through_its_converter
    label = VelquinCross.label("hello")
    assert_instance_of SWIG::TYPE_p_Label, label
    assert_equal "_p_Label", label.instance_variable_get(:@__swigtype__), "tags are still written"
    assert_equal "hello!", VelquinWrp::TestIF.new.plus_char(label, "!"), "the converter skipped the header"
    assert_equal "hello", VelquinCross.text_value(label)
  end

  def test_natively_made_gadgets_and_sprockets_are_widgets
    gadget, part = VelquinCross.gadget(3)
    assert_equal [ST_OK, part], unwrap(gadget, "_p_Widget").first(2), "through the converter"
    sprocket, address = VelquinCross.sprocket(3)
    assert_instance_of VelquinCross::Sprocket, sprocket
    assert_equal [ST_OK, address], unwrap(sprocket, "_p_Widget").first(2), "a link without converter"
    assert_equal [ST_OK, address], unwrap(sprocket, "_p_Sprocket").first(2)
    assert_equal [ST_OK, address], unwrap(sprocket, nil).first(2)
    assert_equal [ST_ERROR, 0], unwrap(sprocket, "_p_Gadget").first(2), "a Widget is no Gadget"
  end

  # Disowning keeps the object's own marking and write-barrier protection, whatever the expected type's
  # binding marks; the expected type decides only whether the new behaviour is tracked. A failed cast
  # check still disowns.
  def test_disowning_keeps_the_objects_marking
    sprocket, = VelquinCross.sprocket(4)
    before = VelquinCross.layout(sprocket)
    assert_equal VelquinCross.sprocket_mark_address, before[:mark], "Sprocket's binding marks"
    assert_equal [ST_OK, false], unwrap(sprocket, "_p_Widget", PTR_DISOWN).values_at(0, 2)
    after = VelquinCross.layout(sprocket)
    assert_equal before.values_at(:mark, :wb_protected, :type_name), after.values_at(:mark, :wb_protected, :type_name)
    GC.start
    assert_equal [ST_OK, VelquinCross.sprocket(4)[1]], unwrap(sprocket, "_p_Sprocket").first(2)

    widget_address = unwrap(VelquinCross.widget(6), nil)[1]
    owned = VelquinCross.wrap(widget_address, "_p_Widget", PTR_OWN)
    assert_equal [ST_ERROR, true], unwrap(owned, "_p_char", PTR_DISOWN).values_at(0, 2), "refused, had destroy"
    refute_equal VelquinCross.widget_destroy_address, VelquinCross.layout(owned)[:free], "disowned all the same"
  end

  # An untyped instance of a class bound to several records is of any of them: the one the tag names
  # where the expected type's list holds it, else another that the list holds. A tag that names none of
  # them is refused. A typed one is of the one type it was made for.
  def test_a_class_bound_to_several_records
    out, err, ok = run_fresh(<<~RUBY)
      require "json"
      require "velquinWrp"
      require "velquinCross"
      VelquinCross.rebind("_p_Label", "Pair")
      VelquinCross.rebind("_p_Gadget", "Pair")
      gadget, part = VelquinCross.gadget(1)
      address = VelquinCross.unwrap(gadget, "_p_Gadget", 0)[1]
      rows = [gadget.class.name, gadget.instance_variable_get(:@__swigtype__)]
      rows << (VelquinCross.unwrap(gadget, "_p_Widget", 0).first(2) == [0, part])
      rows << (VelquinCross.unwrap(gadget, "_p_char", 0).first(2) == [0, address + 4])
      gadget.instance_variable_set(:@__swigtype__, "_p_Label")
      rows << (VelquinCross.unwrap(gadget, "_p_Widget", 0).first(2) == [0, part])
      gadget.instance_variable_set(:@__swigtype__, "_p_char")
      rows << VelquinCross.unwrap(gadget, "_p_char", 0).first(2)
      puts JSON.dump([VelquinCross.typed?, rows])
    RUBY
    assert ok, err
    typed, rows = JSON.parse(out)
    both = !typed
    assert_equal ["VelquinCross::Pair", "_p_Gadget", true, both, both, [ST_ERROR, 0]], rows
  end

  # --- Pointer classes are named by their own name -------------------------------------------------

  def test_a_pointer_class_under_another_types_name_is_refused_by_wrapping
    out, err, ok = run_fresh(<<~RUBY)
      require "velquinWrp"
      require "velquinCross"
      original = SWIG::TYPE_p_Gadget
      SWIG.send(:remove_const, :TYPE_p_Gadget)
      SWIG.const_set(:TYPE_p_Gadget, SWIG::TYPE_p_char)
      swapped = begin; VelquinCross.gadget(1); "wrapped"; rescue TypeError => e; e.message; end
      SWIG.send(:remove_const, :TYPE_p_Gadget)
      SWIG.const_set(:TYPE_p_Gadget, original)
      puts swapped, VelquinCross.gadget(1).first.class
    RUBY
    assert ok, err
    assert_equal ["SWIG::TYPE_p_Gadget is SWIG::TYPE_p_char, a pointer class of another name", "SWIG::TYPE_p_Gadget"],
                 out.lines.map(&:chomp)
  end

  # --- Another module binds "_p_TestIF" to a class of its own --------------------------------------

  def test_own_objects_stay_accepted_after_a_rebind
    out, err, ok = run_fresh(<<~RUBY)
      require "json"
      require "velquinWrp"
      require "velquinCross"
      require #{File.join(__dir__, 'velquin_hooks').inspect}
      old = VelquinWrp::TestIF.new
      address = VelquinCross.unwrap(old, nil, 0)[1]
      empty = VelquinWrp::TestIF.allocate
      other_class = VelquinCross.rebind("_p_TestIF", "OtherTestIF")
      fresh = VelquinWrp::TestIF.new
      outcome = ->(&call) { call.call rescue [$!.class.name, $!.message.lines.first.chomp] }
      other = VelquinCross.wrap(address, "_p_TestIF", 0)
      forged = VelquinWrp::TestIF.new
      forged.instance_variable_set(:@__swigtype__, "_p_char")
      result = {
        bound: VelquinCross.bound_class(VelquinCross.ring.flat_map(&:last).find { |n, _, _| n == "_p_TestIF" }[1]) == other_class,
        old: [old.plus_int(1, 2), old.plus_char("a", "b")],
        fresh: [fresh.plus_int(3, 4), fresh.plus_char("c", nil)],
        empty: outcome.call { empty.plus_int(1, 2) },
        forged: outcome.call { old.plus_char(forged, "") },
        other_class: other.class.name,
        other_read: VelquinCross.unwrap(other, "_p_TestIF", 0).first(2) == [0, address],
      }
      VelquinCross.rebind("_p_TestIF", "ThirdTestIF")
      result[:other_after_next_rebind] = [VelquinCross.unwrap(other, "_p_TestIF", 0)[0], VelquinCross.unwrap(other, nil, 0)[0]]
      result[:old_after_next_rebind] = old.plus_int(5, 6)
      result[:typed] = VelquinCross.typed?
      VelquinHooks.settle_gc
      live = VelquinHooks.live_objects
      1000.times { VelquinWrp::TestIF.new.plus_int(1, 1) }
      VelquinHooks.settle_gc
      result[:deleted] = VelquinHooks.live_objects <= live + 8
      puts JSON.dump(result)
    RUBY
    assert ok, err
    assert_equal "", err
    r = JSON.parse(out)
    assert r["bound"], "the record is bound to the other module's class"
    assert_equal [3, "ab"], r["old"], "an object made before the rebind"
    assert_equal [7, "c"], r["fresh"], "an object made after it"
    assert_equal "ObjectPreviouslyDeleted", r["empty"][0]
    assert_equal "TypeError", r["forged"][0]
    assert_match(/\AExpected argument 1 of type char const \*, but got VelquinWrp::TestIF #<VelquinWrp::TestIF:/, r["forged"][1])
    assert_equal "VelquinCross::OtherTestIF", r["other_class"]
    assert r["other_read"], "the other module's class while it is bound"
    if r["typed"]
      assert_equal [ST_OK, ST_OK], r["other_after_next_rebind"], "a typed wrapper keeps the type it was made with"
    else
      assert_equal [ST_ERROR, ST_ERROR], r["other_after_next_rebind"], "a class no record names any more is refused"
    end
    assert_equal 11, r["old_after_next_rebind"]
    assert r["deleted"], "objects made after the rebind are still deleted with this module's destroy"
  end
end
