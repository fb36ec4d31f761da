# Object modes: untyped and typed wrappers, read by modules of either mode; forged tags; the anchor of
# either kind; initialize on frozen wrappers and on wrappers of another copy of the extension.
require_relative "helper"
require "json"
require "fileutils"
require "tmpdir"

class ObjectModesTest < Minitest::Test
  include VelquinTest

  MODE = ENV.fetch("VELQUIN_OBJECT_MODE", "untyped")
  OTHER_DIR = ENV.fetch("VELQUIN_OTHER_MODE_DIR", "")
  OTHER_MODE = MODE == "typed" ? "untyped" : "typed"
  TYPED_ERROR = /\AExpected argument 1 of type char const \*, but got .*\n\tin SWIG method 'plus_char'\z/

  # The path to require for the test module of a mode (nil when this interpreter has no such mode).
  def cross_module(mode)
    return "velquinCross" if mode == MODE
    OTHER_DIR.empty? ? nil : File.join(OTHER_DIR, "velquinCross.so")
  end

  # Runs code in a fresh interpreter after the requires; returns what it printed as JSON.
  def run_json(requires, code, allowed_warnings: nil)
    prelude = (["json", "objspace"] + requires).map { |f| "require #{f.inspect}\n" }.join
    hooks = "require #{File.join(__dir__, 'velquin_hooks').inspect}\n"
    out, err, ok = run_fresh(prelude + hooks + code)
    assert ok, err
    err = err.lines.grep_v(allowed_warnings).join if allowed_warnings
    assert_equal "", err
    JSON.parse(out)
  end

  # Data objects that are no wrappers, tagged as the library's text type, are refused as text, and so
  # are untagged ones, with the same argument error.
  FORGED = <<~RUBY
    t = VelquinWrp::TestIF.new
    cases = {
      "Time" => -> { Time.now },
      "Method" => -> { 1.method(:+) },
      "typed foreign" => -> { VelquinCross.foreign_data(true).first },
      "real pointer, tag with NUL" => -> { VelquinCross.char_pointer("ab") },
    }
    cases["untyped foreign"] = -> { VelquinCross.foreign_data(false).first } unless VelquinCross.typed?
    result = cases.to_h do |name, make|
      forged = make.call
      tag = name.include?("NUL") ? "_p_char\\0junk" : "_p_char"
      forged.instance_variable_set(:@__swigtype__, tag)
      tagged = begin; t.plus_char(forged, "x"); "accepted"; rescue => e; [e.class.name, e.message]; end
      untagged = begin; t.plus_char(make.call, "x"); "accepted"; rescue => e; [e.class.name, e.message]; end
      untagged = "real wrapper" if name.include?("NUL")
      [name, { tagged: tagged, untagged: untagged, cross: VelquinCross.unwrap(forged, "_p_char", 0).first,
               untyped_read: VelquinCross.unwrap(forged, nil, 0).first }]
    end
    # Disowning is no licence to write into a data object that is no wrapper.
    time = Time.at(0)
    time.instance_variable_set(:@__swigtype__, "_p_char")
    VelquinCross.unwrap(time, nil, 1)
    GC.start
    result["time after disown"] = time.to_i
    puts JSON.dump(result)
  RUBY

  def test_only_wrappers_are_read_by_their_tag
    modes = [MODE, OTHER_MODE].select { |mode| cross_module(mode) }
    modes.each do |mode|
      r = run_json(["velquinWrp", cross_module(mode)], FORGED)
      assert_equal 0, r.delete("time after disown"), "#{mode}: the Time is intact"
      expected = %w[Time Method typed\ foreign real\ pointer,\ tag\ with\ NUL]
      expected << "untyped foreign" if mode == "untyped"
      assert_equal expected.sort, r.keys.sort
      r.each do |name, got|
        assert_equal "TypeError", got["tagged"][0], "#{mode} #{name}: #{got['tagged']}"
        assert_match TYPED_ERROR, got["tagged"][1], "#{mode} #{name}"
        assert_equal ST_ERROR, got["cross"], "#{mode} #{name}: the runtime's unwrap refuses it too"
        next if name.include?("NUL")
        assert_equal ST_ERROR, got["untyped_read"], "#{mode} #{name}: no void* read of a non-wrapper"
        assert_equal "TypeError", got["untagged"][0], "#{mode} #{name}: #{got['untagged']}"
        assert_match TYPED_ERROR, got["untagged"][1], "#{mode} #{name}: the usual argument error"
      end
    end
  end

  ST_OK = 0
  ST_ERROR = -1

  # Each row: how an object is made, and what the runtime must read from it.
  LAYOUT = <<~RUBY
    t = VelquinWrp::TestIF.new
    text = VelquinCross.char_pointer("ab")
    typed_foreign, secret = VelquinCross.foreign_data(true)
    rows = {
      "TestIF" => [t, VelquinCross.unwrap(t, "_p_TestIF", 0)[1]],
      "char pointer" => [text, nil],
      "typed foreign" => [typed_foreign, secret],
      "anchor" => [$swig_runtime_data_type_pointer4, VelquinCross.ring.first.first],
      "Time" => [Time.now, nil],
    }
    rows["untyped foreign"] = VelquinCross.foreign_data(false) unless VelquinCross.typed?
    puts JSON.dump(rows.to_h { |name, (object, pointer)|
      layout = VelquinCross.layout(object)
      layout[:pointer_matches] = pointer.nil? || layout[:pointer] == pointer
      layout[:text] = VelquinCross.text_at(layout[:pointer]) if name == "char pointer"
      [name, layout]
    })
  RUBY

  def test_layout_reads_of_either_mode
    [MODE, OTHER_MODE].select { |mode| cross_module(mode) }.each do |reader|
      [true, false].each do |cross_first|
        requires = ["velquinWrp", cross_module(reader)]
        requires.reverse! if cross_first
        r = run_json(requires, LAYOUT)
        anchor_mode = cross_first ? reader : MODE
        # name => [typed, wrapper, type name]
        expected = {
          "TestIF" => [MODE == "typed", true, MODE == "typed" ? "_p_TestIF" : nil],
          "char pointer" => [reader == "typed", true, reader == "typed" ? "_p_char" : nil],
          "typed foreign" => [true, false, "VelquinCross::Foreign"],
          "anchor" => [anchor_mode == "typed", false, anchor_mode == "typed" ? "swig_runtime_data" : nil],
          "untyped foreign" => [false, false, nil],
        }
        where = "#{reader} reader, #{cross_first ? 'test module' : 'velquinWrp'} first"
        r.each do |name, got|
          refute got["embedded"], "#{where}: #{name}" unless name == "Time"
          if name == "Time"
            assert_equal [true, false], [got["typed"], got["wrapper"]], "#{where}: Time"
            # 3.1 has no embedded TypedData; 3.4 embeds a Time.
            assert_equal RUBY_VERSION >= "3.4", got["embedded"], "#{where}: Time" unless RUBY_VERSION.start_with?("3.3")
            next
          end
          assert_equal expected.fetch(name), [got["typed"], got["wrapper"], got["type_name"]], "#{where}: #{name}"
          assert got["pointer_matches"], "#{where}: #{name} data pointer"
        end
        assert_equal "ab", r["char pointer"]["text"], where
      end
    end
  end

  # Modules of the two modes in one interpreter, in both load orders: reading each other's objects,
  # tracking, disowning, each owned native object deleted once, compaction and GC.stress.
  MIXED = <<~RUBY
    def compaction_keyword
      GC.verify_compaction_references(expand_heap: true, toward: :empty)
    rescue ArgumentError
      GC.verify_compaction_references(double_heap: true, toward: :empty)
    end
    r = {}
    t = VelquinWrp::TestIF.new
    r[:reads] = [t.plus_char(VelquinCross.char_pointer("ab"), "c"), VelquinCross.unwrap(t, "_p_TestIF", 0)[0, 1] + [VelquinCross.unwrap(t, "_p_TestIF", 0)[2]]]
    w = VelquinCross.widget(3)
    r[:tracked] = VelquinCross.widget(3).equal?(w)
    begin; t.plus_char(w, "x"); rescue TypeError => e; r[:widget_as_text] = e.class.name; end

    # Disowned: collecting the wrapper leaves the native object alone (it leaks here on purpose).
    VelquinHooks.settle_gc
    live = VelquinHooks.live_objects
    3.times { VelquinCross.unwrap(VelquinWrp::TestIF.new, "_p_TestIF", 1) }
    VelquinHooks.settle_gc
    r[:disowned_kept] = VelquinHooks.live_objects - live
    # Disowned wrappers initialized again own their new objects; the disowned ones stay alone.
    def reinitialize_disowned(r)
      d = Array.new(10) { VelquinWrp::TestIF.new }
      r[:disowned_free] = [VelquinCross.unwrap(d[0], "_p_TestIF", 1)[2], VelquinCross.unwrap(d[0], "_p_TestIF", 0)[2]]
      d.drop(1).each { |o| VelquinCross.unwrap(o, "_p_TestIF", 1) }
      d.each { |o| o.send(:initialize) }
      r[:reinitialized_free] = d.map { |o| VelquinCross.unwrap(o, "_p_TestIF", 0)[2] }.uniq
      nil
    end
    # In a thread, whose stack is gone afterwards, so the conservative scan keeps none of them.
    Thread.new { reinitialize_disowned(r) }.join
    VelquinHooks.settle_gc
    r[:after_reinitialize] = VelquinHooks.live_objects - live

    # Owned widgets: each destroyed exactly once, and untracked when collected.
    before = VelquinCross.destroyed_widgets
    Thread.new { (10...20).each { |i| VelquinCross.widget(i, true) } }.join
    VelquinHooks.settle_gc
    once = VelquinCross.destroyed_widgets - before
    GC.start
    r[:widgets_destroyed] = [once, VelquinCross.destroyed_widgets - before]
    trackings = SWIG.instance_variable_get(:@__trackings__)
    VelquinCross.widget(3)  # the removals that the free functions queued run before a tracking operation
    r[:widgets_untracked] = (10...20).none? { |i| trackings.key?(VelquinCross.pointer_key(VelquinCross.unwrap(w, nil, 0)[1] + 8 * (i - 3))) }

    compaction_keyword
    r[:after_compaction] = [t.plus_int(2, 3), VelquinCross.unwrap(t, "_p_TestIF", 0)[0], VelquinCross.unwrap(w, "_p_Widget", 0)[0],
                            VelquinCross.widget(3).equal?(w)]
    GC.stress = true
    stressed = 5.times.map { VelquinWrp::TestIF.new.plus_char(VelquinCross.char_pointer("s"), "t") }
    GC.stress = false
    r[:stressed] = stressed.uniq
    r[:anchor_typed] = VelquinCross.layout($swig_runtime_data_type_pointer4)[:typed]
    puts JSON.dump(r)
  RUBY

  def test_modules_of_both_modes_share_objects_in_both_load_orders
    skip "this interpreter has one object mode only" unless cross_module(OTHER_MODE)
    [false, true].each do |cross_first|
      requires = ["velquinWrp", cross_module(OTHER_MODE)]
      requires.reverse! if cross_first
      r = run_json(requires, MIXED)
      where = cross_first ? "#{OTHER_MODE} test module first" : "#{MODE} velquinWrp first"
      assert_equal ["abc", [ST_OK, true]], r["reads"], where
      assert r["tracked"], where
      assert_equal "TypeError", r["widget_as_text"], where
      assert_equal 3, r["disowned_kept"], "#{where}: disowned objects are not deleted by the wrapper"
      assert_equal [true, false], r["disowned_free"], where
      assert_equal [true], r["reinitialized_free"], "#{where}: initialize makes the wrapper own its new object"
      assert_equal 13, r["after_reinitialize"], "#{where}: the new objects deleted, the disowned ones kept"
      assert_equal [10, 10], r["widgets_destroyed"], where
      assert r["widgets_untracked"], where
      assert_equal [5, ST_OK, ST_OK, true], r["after_compaction"], where
      assert_equal ["st"], r["stressed"], where
      assert_equal (cross_first ? OTHER_MODE : MODE) == "typed", r["anchor_typed"], "#{where}: the first module's anchor"
    end
  end

  def test_initialize_on_a_frozen_wrapper_raises_and_keeps_the_object
    out, err, ok = run_fresh(<<~RUBY)
      require "velquinWrp"
      t = VelquinWrp::TestIF.new.freeze
      begin
        t.send(:initialize)
        print "replaced"
      rescue FrozenError => e
        print e.message.start_with?("can't modify frozen VelquinWrp::TestIF") ? t.plus_int(1, 2) : e.message
      end
    RUBY
    assert ok, err
    assert_equal "3", out
  end

  def test_wrappers_of_another_copy_of_the_extension_are_released_on_initialize
    Dir.mktmpdir do |dir|
      FileUtils.cp(File.join(LIB_DIR, "velquinWrp.so"), dir)
      FileUtils.ln_s(File.join(LIB_DIR, "libvelquin.so"), File.join(dir, "libvelquin.so"))
      # Ruby itself warns that the second copy redefines the methods.
      r = run_json(["velquinWrp"], <<~RUBY, allowed_warnings: /warning: method redefined; discarding old/)
        VelquinHooks.settle_gc
        live = VelquinHooks.live_objects
        during = Thread.new do
          objects = Array.new(1000) { VelquinWrp::TestIF.new }
          require #{File.join(dir, 'velquinWrp.so').inspect}
          objects.concat(Array.new(10) { VelquinWrp::TestIF.new })
          objects.each { |o| o.send(:initialize) }
          VelquinHooks.live_objects - live
        end.value
        VelquinHooks.settle_gc
        puts JSON.dump(during: during, after: VelquinHooks.live_objects - live)
      RUBY
      assert_equal({ "during" => 1010, "after" => 0 }, r)
    end
  end

  def test_typed_wrappers_report_their_size_and_type_name
    skip "untyped build" unless MODE == "typed"
    r = run_json(["velquinWrp"], <<~RUBY)
      empty = VelquinWrp::TestIF.allocate
      full = VelquinWrp::TestIF.new
      puts JSON.dump(extra: ObjectSpace.memsize_of(full) - ObjectSpace.memsize_of(empty),
                     struct: JSON.parse(ObjectSpace.dump(full))["struct"])
    RUBY
    assert_operator r["extra"], :>, 0, "memsize_of counts the native object"
    assert_equal "_p_TestIF", r["struct"]
  end

  def test_typed_build_references_no_untyped_data_function
    out, status = Open3.capture2("nm", "-D", "--undefined-only", File.join(LIB_DIR, "velquinWrp.so"))
    assert status.success?
    untyped = out.scan(/\brb_data_object_(?:wrap|zalloc)\w*/).uniq
    if MODE == "typed"
      assert_empty untyped
    else
      assert_includes untyped, "rb_data_object_wrap", "nm lists what an untyped build uses"
    end
  end
end
