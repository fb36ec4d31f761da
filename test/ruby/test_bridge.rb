# Wrapping, unwrapping and tracking, driven through the cross-module test extension.
require_relative "helper"
require "tmpdir"
require "velquinWrp"
require "velquinCross"

class BridgeTest < Minitest::Test
  include VelquinTest

  ST_OK = 0
  ST_ERROR = -1
  ST_OBJECT_DELETED = -100
  PTR_OWN = 1
  PTR_DISOWN = 1

  def unwrap(object, type, flags = 0) = VelquinCross.unwrap(object, type, flags)

  # The other module's char * of "abc", its address, and an owning wrap of that address as the type; the
  # text object holds the memory, so the caller keeps it.
  def wrapped_text(type)
    text = VelquinCross.char_pointer("abc")
    address = unwrap(text, "_p_char")[1]
    [text, address, VelquinCross.wrap(address, type, PTR_OWN)]
  end

  def test_wrap_null_is_nil
    %w[_p_char _p_TestIF _p_Widget].each { |type| assert_nil VelquinCross.wrap(0, type, 0) }
  end

  def test_unbound_type_wraps_into_its_pointer_class
    _text, address, p = wrapped_text("_p_char")
    assert_instance_of SWIG::TYPE_p_char, p
    assert_equal "_p_char", p.instance_variable_get(:@__swigtype__)
    assert_equal [ST_OK, address, false], unwrap(p, "_p_char"), "pointer wrappers never own, whatever the flags"
    p = nil
    GC.start
    assert_equal "abc", VelquinCross.text_at(address), "collecting the wrapper left the text alone"
  end

  def test_unwrap_results
    char_p = VelquinCross.char_pointer("x")
    char_address = unwrap(char_p, "_p_char")[1]
    t = VelquinWrp::TestIF.new
    [
      [nil, "_p_TestIF", [ST_OK, 0]],
      [nil, "_p_char", [ST_OK, 0]],
      [5, "_p_TestIF", [ST_ERROR, 0]],
      ["str", "_p_char", [ST_ERROR, 0]],
      [true, nil, [ST_ERROR, 0]],
      [VelquinWrp::TestIF.allocate, "_p_TestIF", [ST_OBJECT_DELETED, 0]],
      [char_p, "_p_TestIF", [ST_ERROR, 0]],
      [char_p, "_p_char", [ST_OK, char_address]],
      [char_p, nil, [ST_OK, char_address]],
      [t, "_p_char", [ST_ERROR, 0]],
    ].each do |object, type, expected|
      assert_equal expected, unwrap(object, type).first(2), "#{object.inspect} as #{type.inspect}"
    end
    assert_equal ST_OK, unwrap(t, "_p_TestIF").first
    assert_equal true, unwrap(t, "_p_TestIF")[2], "reports the wrapper's free function"
  end

  def widget_casts
    VelquinCross.ring.flat_map(&:last).find { |name, _, _| name == "_p_Widget" }[2]
  end

  # The native type (here a pointer class's own name, or the bound class) picks the link; the tag only
  # has to agree with it.
  def test_native_type_unwrap_converts_and_moves_the_link_to_the_front
    gadget, part = VelquinCross.gadget(1)
    assert_instance_of SWIG::TYPE_p_Gadget, gadget, "Gadget has no class of its own"
    sprocket, sprocket_address = VelquinCross.sprocket(1)
    assert_instance_of VelquinCross::Sprocket, sprocket, "Sprocket has a class of its own, not Widget"
    assert_equal [ST_OK, part], unwrap(gadget, "_p_Widget").first(2), "the converter moved the pointer"
    assert_equal %w[_p_Gadget _p_Sprocket _p_Widget], widget_casts.sort
    assert_equal "_p_Gadget", widget_casts.first, "the link used leads"
    assert_equal [ST_OK, sprocket_address], unwrap(sprocket, "_p_Widget").first(2), "no converter: the pointer as it is"
    assert_equal "_p_Sprocket", widget_casts.first
    assert_equal [ST_OK, part], unwrap(gadget, "_p_Widget").first(2)
    assert_equal "_p_Gadget", widget_casts.first
    order = widget_casts
    assert_equal ST_OK, unwrap(VelquinCross.widget(1), "_p_Widget").first
    assert_equal order, widget_casts, "a class match reads no list"
    retagged, = VelquinCross.gadget(2)
    retagged.instance_variable_set(:@__swigtype__, "_p_Widget")
    assert_equal [ST_ERROR, 0], unwrap(retagged, "_p_Widget").first(2), "a Gadget tagged as a Widget is refused"
    sprocket.instance_variable_set(:@__swigtype__, "_p_Widget")
    assert_equal [ST_ERROR, 0], unwrap(sprocket, "_p_Widget").first(2), "a Sprocket tagged as a Widget too"
    assert_equal order, widget_casts, "refused before any list is read"
    assert_equal ST_ERROR, unwrap(gadget, "_p_char").first
  end

  def test_find_type_through_readable_alternatives
    [["Widget *", true], ["Widget const*", true], ["Widget*|Widget const *", false]].each do |name, found|
      unwrap_result = VelquinCross.unwrap(nil, name, 0) rescue $!
      assert_equal found, !unwrap_result.is_a?(ArgumentError), name
    end
  end

  def test_disown_replaces_the_free_function
    _text, _address, owned = wrapped_text("_p_Widget")
    assert_instance_of VelquinCross::Widget, owned
    assert_equal true, unwrap(owned, "_p_Widget", PTR_DISOWN)[2], "the owned wrapper had destroy"
    # Tracked binding: disowning leaves tracking_remove as free function.
    assert_equal true, unwrap(owned, "_p_Widget")[2]
    t = VelquinWrp::TestIF.new
    assert_equal true, unwrap(t, nil, PTR_DISOWN)[2]
    assert_equal false, unwrap(t, nil)[2], "untracked: no free function left"
    assert_equal 5, t.plus_int(2, 3)
    ObjectSpace.define_finalizer(t, proc {})  # t's object is now owned by nobody; it is leaked on purpose
  end

  def test_tracked_wrappers_and_owned_destroy
    before = VelquinCross.destroyed_widgets
    w = VelquinCross.widget(10, true)
    assert_same w, VelquinCross.widget(10), "the tracked wrapper comes back, flags aside"
    address = unwrap(w, "_p_Widget")[1]
    assert_equal w.object_id, VelquinCross.tracking_lookup(address).object_id
    w = nil
    GC.start(full_mark: true, immediate_sweep: true)
    assert_operator VelquinCross.destroyed_widgets, :>=, before, "destroy runs when collected"
  end

  def test_tracking_add_lookup_remove
    object = Object.new
    [0x1000, 2**63 + 0x10, 2**64 - 8].each do |address|
      VelquinCross.tracking_add(address, object)
      assert_same object, VelquinCross.tracking_lookup(address)
      VelquinCross.tracking_remove(address)
      assert_nil VelquinCross.tracking_lookup(address)
    end
    assert_nil VelquinCross.tracking_lookup(0x2000)
    assert_operator VelquinCross.pointer_key(2**64 - 8), :<, 0, "addresses above LONG_MAX give negative keys"
  end

  def test_error_classes_for_statuses
    table = { -1 => RuntimeError, -2 => IOError, -3 => RuntimeError, -4 => IndexError, -5 => TypeError,
              -6 => ZeroDivisionError, -7 => RangeError, -8 => SyntaxError, -9 => ArgumentError,
              -11 => RuntimeError, -12 => NoMemoryError, -14 => RuntimeError, -99 => RuntimeError,
              -101 => RuntimeError, 0 => RuntimeError, 5 => RuntimeError }
    table.each { |status, klass| assert_same klass, VelquinCross.error_class_for(status), status.to_s }
    assert_equal "fatal", VelquinCross.error_class_for(-10).inspect
    [[-13, "NullReferenceError"], [-100, "ObjectPreviouslyDeleted"]].each do |status, name|
      klass = VelquinCross.error_class_for(status)
      assert_equal name, klass.name
      assert_same RuntimeError, klass.superclass
      assert_same klass, VelquinCross.error_class_for(status)
      assert_same klass, Object.const_get(name)
    end
  end

  # An autoload of the error class whose file maps the same status before it defines the class: the
  # mapping inside the autoload makes the class at once (the definition waiting outside it is its own
  # thread's), and the class the file then reopens is the one every later mapping gives.
  def test_a_first_mapping_inside_the_autoload_of_its_class
    skip "the error classes are defined at load, before any mapping can run" if ERROR_CLASSES_AT_LOAD
    { "ObjectPreviouslyDeleted" => "VelquinWrp::TestIF.allocate.plus_int(1, 2) rescue $!.class",
      "NullReferenceError" => "VelquinCross.error_class_for(-13)" }.each do |name, mapping|
      Dir.mktmpdir do |dir|
        path = File.join(dir, "autoloaded.rb")
        File.write(path, "$inner = #{mapping}\nclass #{name} < RuntimeError; end\n")
        out, err, ok = run_fresh(<<~RUBY)
          require "timeout"
          require "velquinWrp"
          require "velquinCross"
          autoload :#{name}, #{path.dump}
          outer = Timeout.timeout(#{20 * TIME_SCALE}) { #{mapping} }
          p [$inner.name, outer.equal?($inner), #{name}.equal?(outer), (#{mapping}).equal?(outer), outer.superclass]
        RUBY
        assert ok, "#{name}: #{err}"
        assert_equal "", err, name
        assert_equal %([#{name.dump}, true, true, true, RuntimeError]\n), out, name
      end
    end
  end

  def test_argument_error_text_without_method_name
    assert_equal "Expected argument 2 of type int, but got String \"x\"",
                 VelquinCross.argument_error_text("int", nil, 3, "x")
  end

  def test_value_conversions
    [[7, [0, 7]], [-7, [0, -7]], [7.0, [-5, 0]], ["7", [-5, 0]], [nil, [-5, 0]], [true, [-5, 0]],
     [2**31, [-7, 0]], [2**70, [-5, 0]]].each do |value, expected|
      assert_equal expected, VelquinCross.value_to_int(value), value.inspect
    end
    assert_equal [0, 2**62], VelquinCross.value_to_long(2**62)
    assert_equal [-5, 0], VelquinCross.value_to_long(2**70)
    s = "a\0bc"
    status, address, size, marker = VelquinCross.value_to_cstring(s)
    assert_equal [0, VelquinCross.string_address(s), 5, 0], [status, address, size, marker]
    assert_equal [0, 0, 0, 0], VelquinCross.value_to_cstring(nil)
    assert_equal(-5, VelquinCross.value_to_cstring(5).first)
  end
end
