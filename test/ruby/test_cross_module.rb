# Two modules of the same conventions in one interpreter: the shared ring, records, SWIG and tracking.
require_relative "helper"
require "json"

class CrossModuleTest < Minitest::Test
  include VelquinTest

  # What a fresh interpreter sees after requiring the modules in the given order.
  PROBE = <<~RUBY
    ring = VelquinCross.ring
    own_char = VelquinCross.own_records.last
    char_records = ring.map { |_, types| types.find { |name, _, _| name == "_p_char" } }
    testif = ring.flat_map { |_, types| types }.find { |name, _, _| name == "_p_TestIF" }
    puts JSON.dump(
      modules: ring.map(&:first), cross: VelquinCross.module_address,
      anchor_first: ring.first.first,
      char_records: char_records.map { |_, address, casts| [address, casts] },
      own_char: own_char, cross_types: VelquinCross.types,
      testif_casts: testif[2], testif_bound: VelquinCross.bound_class(testif[1]).inspect,
      consistent: ring.flat_map { |_, types| types }.all? { |_, address, _| VelquinCross.casts_consistent?(address) },
      same_swig: SWIG.equal?(Object.const_get(:SWIG)),
      pointer_subclasses: [SWIG::TYPE_p_TestIF, SWIG::TYPE_p_char, SWIG::TYPE_p_Widget, SWIG::TYPE_p_Gadget].map { |k| k.superclass.equal?(SWIG::Pointer) },
      trackings_hash: SWIG.instance_variable_get(:@__trackings__).class.name,
      works: VelquinWrp::TestIF.new.plus_char(VelquinCross.char_pointer("ab"), "c"))
  RUBY

  def probe(*features)
    out, err, ok = run_fresh("require 'json'\n" + features.map { |f| "require '#{f}'\n" }.join + PROBE)
    assert ok, err
    assert_equal "", err
    JSON.parse(out)
  end

  def test_cross_module_first_owns_anchor_and_char_record
    r = probe("velquinCross", "velquinWrp")
    assert_equal 2, r["modules"].size
    assert_equal r["cross"], r["anchor_first"], "first module loaded publishes the anchor"
    # velquinWrp uses the other module's "_p_char" record, whose list holds one identity link only.
    char_records = r["char_records"]
    assert_equal [r["own_char"]] * 2, char_records.map(&:first)
    assert_equal [%w[_p_Label _p_char]] * 2, char_records.map { |record| record.last.sort }, "its identity and the Label link"
    assert_equal r["own_char"], r["cross_types"].last
    assert_equal ["_p_TestIF"], r["testif_casts"]
    assert_equal "VelquinWrp::TestIF", r["testif_bound"]
    assert r["consistent"]
    assert_equal [true] * 4, r["pointer_subclasses"]
    assert_equal "Hash", r["trackings_hash"]
    assert_equal "abc", r["works"]
  end

  def test_velquin_first_owns_anchor_and_char_record
    r = probe("velquinWrp", "velquinCross")
    assert_equal 2, r["modules"].size
    refute_equal r["cross"], r["anchor_first"]
    char_records = r["char_records"]
    assert_equal 1, char_records.map(&:first).uniq.size
    refute_equal r["own_char"], char_records.first.first, "the cross module reuses velquinWrp's record"
    assert_equal r["cross_types"].last, char_records.first.first
    assert_equal [%w[_p_Label _p_char]] * 2, char_records.map { |record| record.last.sort }, "its identity and the Label link"
    assert r["consistent"]
    assert_equal "abc", r["works"]
  end

  def test_shared_runtime_objects_are_the_same_objects
    [%w[velquinWrp velquinCross], %w[velquinCross velquinWrp]].each do |first, second|
      out, err, ok = run_fresh(<<~RUBY)
        require "#{first}"
        ids = [SWIG, SWIG::Pointer, SWIG::TYPE_p_char, SWIG.instance_variable_get(:@__trackings__),
               $swig_runtime_data_type_pointer4].map(&:object_id)
        require "#{second}"
        again = [SWIG, SWIG::Pointer, SWIG::TYPE_p_char, SWIG.instance_variable_get(:@__trackings__),
                 $swig_runtime_data_type_pointer4].map(&:object_id)
        print ids == again
      RUBY
      assert ok, err
      assert_equal "true", out, "#{first} then #{second}"
    end
  end

  def test_each_module_keeps_its_own_runtime_state
    # Same-named runtime functions in both modules: with shared symbols, the second module's
    # this_module would be the first one's, and both would report the same module address.
    out, err, ok = run_fresh(<<~RUBY)
      require "velquinWrp"
      require "velquinCross"
      addresses = VelquinCross.ring.map(&:first)
      print addresses.uniq.size, " ", addresses.include?(VelquinCross.module_address)
    RUBY
    assert ok, err
    assert_equal "2 true", out
    %w[velquinWrp velquinCross].each do |name|
      exported = `nm -D --defined-only #{File.join(LIB_DIR, name + ".so")}`.lines.map { |l| l.split.last }
      assert_equal ["Init_#{name}"], exported - %w[_init _fini __bss_start _edata _end]
    end
  end

  def test_tracked_widgets_come_back_as_the_same_object
    out, err, ok = run_fresh(<<~RUBY)
      require "velquinWrp"
      require "velquinCross"
      a = VelquinCross.widget(3)
      b = VelquinCross.widget(3)
      c = VelquinCross.widget(4)
      tag = a.instance_variable_get(:@__swigtype__)
      print a.equal?(b), " ", a.equal?(c), " ", a.class, " ", tag, " ", SWIG.instance_variable_get(:@__trackings__).size
    RUBY
    assert ok, err
    assert_equal "true false VelquinCross::Widget _p_Widget 2", out
  end
end
