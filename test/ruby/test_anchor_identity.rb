# The anchor global is read only if it holds the runtime's own anchor: an object of the top-level
# swig_runtime_data class itself (typed ones of the type of that name). A class that only carries the
# name, as any anonymous class can from Ruby 3.3, is refused by the load and by the ring inspector, and
# nothing behind its objects is read.
require_relative "reader_modules"

class AnchorIdentityTest < Minitest::Test
  include ReaderModules

  # The inspector says what the object is: not the anchor class, but one carrying its name.
  ANCHOR_PROBLEM = "$swig_runtime_data_type_pointer4 holds %s, an object of another class named swig_runtime_data"
  NOT_THE_ANCHOR = "$swig_runtime_data_type_pointer4 holds %s, not the runtime's anchor " \
                   "(an object of the top-level swig_runtime_data class)"
  NAMED_LIKE_IT = "an object of another class named swig_runtime_data"

  # Child-side: what the ring inspector says (beside ReaderModules' load_error).
  INSPECT = <<~'RUBY'
    def inspector_view
      require "velquinWrp/ring"
      modules = begin; VelquinWrpRing.modules; "read"; rescue TypeError => e; e.message; end
      { modules: modules, check: VelquinWrpRing.check, report: VelquinWrpRing.report,
        dot_anchor_red: VelquinWrpRing.dot.match?(/anchor \[[^\]]*color=red/) }
    end
  RUBY

  def child(code, load_path: []) = child_with(INSPECT, code, load_path)

  def skip_without_temporary_names
    skip "Ruby #{RUBY_VERSION} has no Class#set_temporary_name" unless Class.method_defined?(:set_temporary_name)
  end

  def assert_inspector_refuses(view, shown, label)
    problem = format(ANCHOR_PROBLEM, shown)
    assert_equal problem, view["modules"], label
    assert_equal [problem], view["check"], label
    assert view["report"].end_with?("problems: 1\n  - #{problem}"), "#{label}: #{view['report']}"
    assert view["dot_anchor_red"], "#{label}: the graph marks the anchor"
  end

  # A StringIO subclass named like the anchor class, with a position that a read as a module record
  # would follow, in the global before any module loads.
  def test_an_object_of_a_class_only_named_like_the_anchor_class_is_not_read
    skip_without_temporary_names
    r = child(<<~RUBY)
      require "stringio"
      forged = Class.new(StringIO) { set_temporary_name("swig_runtime_data") }.new("x")
      forged.pos = 0x4141414140
      $swig_runtime_data_type_pointer4 = forged
      view = inspector_view
      puts JSON.dump(view.merge(class_name: forged.class.name, shown: forged.inspect, load: load_error("velquinWrp")))
    RUBY
    assert_equal "swig_runtime_data", r["class_name"], "the forgery carries the name"
    assert_inspector_refuses(r, r["shown"], "before any module")
    assert_equal format(NOT_THE_ANCHOR, NAMED_LIKE_IT), r["load"]
  end

  # After velquinWrp has published, the global is aliased to a TestIF of a subclass named like the anchor
  # class: the module that loads next, of either object mode, refuses it instead of walking a TestIF.
  def test_an_aliased_global_is_refused_by_the_next_module
    skip_without_temporary_names
    reader_modules.each do |label, load_path|
      r = child(<<~RUBY, load_path: load_path)
        require "velquinWrp"
        $fake = Class.new(VelquinWrp::TestIF) { set_temporary_name("swig_runtime_data") }.new
        alias $swig_runtime_data_type_pointer4 $fake
        load = load_error("velquinCross")
        puts JSON.dump(inspector_view.merge(load: load, shown: $fake.inspect, sum: $fake.plus_int(2, 3),
                                            cross: defined?(VelquinCross.ring).inspect))
      RUBY
      assert_equal format(NOT_THE_ANCHOR, NAMED_LIKE_IT), r["load"], label
      assert_equal "nil", r["cross"], "#{label}: the refused module has no methods"
      assert_inspector_refuses(r, r["shown"], label)
      assert_equal 5, r["sum"], "#{label}: the forged TestIF is left as it was"
    end
  end

  # The load names what the global holds with its article: "an" before a vowel.
  def test_the_load_names_a_foreign_data_object_with_its_article
    { "Time.now" => "a Time", "[1].each" => "an Enumerator", "ObjectSpace::WeakMap.new" => "an ObjectSpace::WeakMap" }
      .each do |value, shown|
        r = child("$swig_runtime_data_type_pointer4 = #{value}\nputs JSON.dump(load: load_error('velquinWrp'))")
        assert_equal format(NOT_THE_ANCHOR, shown), r["load"], value
      end
  end

  # A typed object of the anchor class is read only if its type is the anchor's.
  def test_a_typed_anchor_of_another_type_name_is_not_read
    r = child(<<~RUBY)
      require "velquinRingFixture"
      VelquinRingFixture.publish(anchor: :misnamed)
      puts JSON.dump(inspector_view.merge(load: load_error("velquinWrp")))
    RUBY
    problem = "$swig_runtime_data_type_pointer4 holds a typed data object whose type is not swig_runtime_data"
    assert_equal [problem, [problem], "problems: 1\n  - #{problem}", true],
                 r.values_at("modules", "check", "report", "dot_anchor_red")
    assert_equal format(NOT_THE_ANCHOR, "a typed swig_runtime_data object whose type is not swig_runtime_data"),
                 r["load"]
  end

  # Identity is the object's class, past a singleton class that Ruby code gave the real anchor.
  def test_the_real_anchor_with_a_singleton_method_stays_the_anchor
    r = child(<<~RUBY)
      require "velquinWrp"
      def $swig_runtime_data_type_pointer4.note = "mine"
      require "velquinCross"
      view = inspector_view
      t = VelquinWrp::TestIF.new
      puts JSON.dump(view.merge(load: "loaded", modules: VelquinWrpRing.modules.size, note: $swig_runtime_data_type_pointer4.note,
                                sum: t.plus_char(VelquinCross.char_pointer("x"), "y")))
    RUBY
    assert_equal [2, [], "mine", "xy"], r.values_at("modules", "check", "note", "sum")
  end

  # An object that is no data object, of a class only named like the anchor class, is named for that too.
  def test_a_plain_object_of_a_class_named_like_the_anchor_class_is_named_for_it
    skip_without_temporary_names
    r = child(<<~RUBY)
      $swig_runtime_data_type_pointer4 = Class.new { set_temporary_name("swig_runtime_data") }.new
      view = inspector_view
      puts JSON.dump(view.merge(shown: $swig_runtime_data_type_pointer4.inspect))
    RUBY
    assert_inspector_refuses(r, r["shown"], "a plain object")
  end
end
