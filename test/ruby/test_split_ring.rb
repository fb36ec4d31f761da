# One ring per interpreter: a load joins the ring that was published, or fails with a TypeError that names
# the anchor; it never publishes a second ring beside it. The ways plain Ruby code tried: the anchor global
# aliased away (to nil, or to the anchor of a ring another module published), and a module loaded from a
# hook while the first one is publishing.
require_relative "reader_modules"

class SplitRingTest < Minitest::Test
  include ReaderModules

  NOT_THE_RECORDED = "$swig_runtime_data_type_pointer4 holds %s, not the runtime's anchor, which was published " \
                     "before (the global has been aliased or rebound since; a second ring would split the modules)"

  # Child-side (beside ReaderModules' load_error): what the ring and a cross-module call say after a load. A
  # Label of the test module is a char pointer to velquinWrp only when both share the _p_char record.
  VIEW = <<~'RUBY'
    def view
      require "velquinWrp/ring"
      label = begin
        VelquinWrp::TestIF.new.plus_char(VelquinCross.label("x"), "y")
      rescue TypeError => e
        e.class.name
      end
      { modules: VelquinWrpRing.modules.size, problems: VelquinWrpRing.check, label: label }
    end
  RUBY

  def child(code, load_path: []) = child_with(VIEW, code, load_path)

  # After velquinWrp published, the global no longer shows its anchor: it reads nil, or the anchor of a
  # ring that a module publishing without looking (the ring fixture, as a module of the first edition
  # does) put there. The next module's load fails; with the global pointed back, its retry joins the ring.
  def test_a_global_that_no_longer_holds_the_anchor_fails_the_next_load
    cases = {
      "aliased to nil" => ["$nothing = nil\nalias $swig_runtime_data_type_pointer4 $nothing", "nil"],
      "aliased to another module's anchor" => [<<~RUBY, "another swig_runtime_data object"],
        $nothing = nil
        alias $swig_runtime_data_type_pointer4 $nothing
        require "velquinRingFixture"
        VelquinRingFixture.publish
      RUBY
    }
    reader_modules.each do |reader, load_path|
      cases.each do |label, (attack, shown)|
        r = child(<<~RUBY, load_path: load_path)
          require "velquinWrp"
          alias $published $swig_runtime_data_type_pointer4
          #{attack}
          first = load_error("velquinCross")
          loaded = defined?(VelquinCross.label).inspect
          alias $swig_runtime_data_type_pointer4 $published
          puts JSON.dump(first: first, loaded: loaded, retry: load_error("velquinCross"), **view)
        RUBY
        label = "#{reader}, #{label}"
        assert_equal format(NOT_THE_RECORDED, shown), r["first"], label
        assert_equal "nil", r["loaded"], "#{label}: the refused module defined no methods"
        assert_equal ["loaded", 2, [], "xy"], r.values_at("retry", "modules", "problems", "label"), label
      end
    end
  end

  # A hook that runs while velquinWrp defines the anchor's class (inherited, and const_added from Ruby
  # 3.2) loads the test module, which publishes first: velquinWrp then joins that ring.
  def test_a_module_loaded_while_the_anchor_is_being_published_shares_the_ring
    hooks = { "inherited" => "def Object.inherited(klass)\n  super\n  require 'velquinCross' if klass.name == 'swig_runtime_data'\nend" }
    if Module.private_method_defined?(:const_added)
      hooks["const_added"] = "def Object.const_added(name)\n  super\n  require 'velquinCross' if name == :swig_runtime_data\nend"
    end
    reader_modules.each do |reader, load_path|
      hooks.each do |label, hook|
        r = child(<<~RUBY, load_path: load_path)
          #{hook}
          require "velquinWrp"
          puts JSON.dump(loaded: defined?(VelquinCross.label).inspect, **view)
        RUBY
        label = "#{reader}, #{label}"
        assert_equal ['"method"', 2, [], "xy"], r.values_at("loaded", "modules", "problems", "label"), label
      end
    end
  end

  # The test module's types, beside velquinWrp's own.
  CROSS_TYPES = %w[_p_Widget _p_Sprocket _p_Gadget _p_Label].freeze

  # Child-side: the pointer classes both modules use, made by Ruby code, so that a frozen SWIG still
  # takes their loads.
  def pointer_classes
    <<~RUBY
      module SWIG
        Pointer = Class.new unless const_defined?(:Pointer, false)
        #{(module_type_names | CROSS_TYPES).inspect}.each do |type|
          const_set("TYPE\#{type}", Class.new(Pointer)) unless const_defined?("TYPE\#{type}", false)
        end
      end
    RUBY
  end

  # The record of the published anchor is kept in SWIG's hidden state when the ring is published; freezing
  # SWIG afterwards changes nothing. A SWIG frozen before any module loads still takes the load.
  def test_frozen_swig
    r = child(<<~RUBY)
      require "velquinWrp"
      #{pointer_classes}
      SWIG.freeze
      $nothing = nil
      alias $swig_runtime_data_type_pointer4 $nothing
      puts JSON.dump(first: load_error("velquinCross"))
    RUBY
    assert_equal format(NOT_THE_RECORDED, "nil"), r["first"], "frozen after the first load"
    r = child(<<~RUBY)
      #{pointer_classes}
      SWIG.instance_variable_set(:@__trackings__, {})
      SWIG.freeze
      require "velquinWrp"
      puts JSON.dump(first: load_error("velquinCross"), **view)
    RUBY
    assert_equal ["loaded", 2, [], "xy"], r.values_at("first", "modules", "problems", "label"), "frozen before any load"
  end

  # The record outlives the SWIG that held it: Ruby code removed SWIG (the next load makes a new one),
  # or froze it before any load, and aliased the global to nil. The next load still refuses to publish
  # a second ring.
  def test_the_record_outlives_a_removed_or_frozen_swig
    cases = {
      "SWIG removed" => "require \"velquinWrp\"\nObject.send(:remove_const, :SWIG)",
      "SWIG frozen before any load" => "#{pointer_classes}SWIG.instance_variable_set(:@__trackings__, {})\n" \
                                       "SWIG.freeze\nrequire \"velquinWrp\""
    }
    cases.each do |label, setup|
      r = child(<<~RUBY)
        #{setup}
        $nothing = nil
        alias $swig_runtime_data_type_pointer4 $nothing
        puts JSON.dump(first: load_error("velquinCross"), loaded: defined?(VelquinCross.label).inspect)
      RUBY
      assert_equal format(NOT_THE_RECORDED, "nil"), r["first"], label
      assert_equal "nil", r["loaded"], "#{label}: the refused module defined no methods"
    end
  end
end
