# The ring inspector velquinWrp/ring: what it reads from real modules, and what it finds in broken records.
require_relative "helper"
require "json"

class RingTest < Minitest::Test
  include VelquinTest

  NO_RING = "no runtime ring is published in $swig_runtime_data_type_pointer4".freeze

  # Child-side conversion of VelquinWrpRing.modules to JSON-able data (classes by name).
  DUMP = <<~RUBY.freeze
    def ring_data
      VelquinWrpRing.modules.map do |m|
        m.merge(types: m[:types].map { |t| t.merge(class: t[:class]&.name) })
      end
    end
  RUBY

  # Runs code in a fresh interpreter after the features; returns what it printed as JSON.
  def fresh_json(features, code)
    requires = features.map { |f| "require #{f.dump}\n" }.join
    out, err, ok = run_fresh("require 'json'\n#{requires}#{DUMP}#{code}")
    assert ok, "child failed: #{err}"
    assert_equal "", err, "child warned"
    JSON.parse(out)
  end

  # Publishes fixture scenarios in a fresh interpreter with no real module; returns check, report, sizes.
  def fixture_run(*scenarios)
    fresh_json(%w[velquinRingFixture velquinWrp/ring], <<~RUBY)
      VelquinRingFixture.publish(*#{scenarios.inspect})
      puts JSON.dump(check: VelquinWrpRing.check, report: VelquinWrpRing.report,
                     modules: ring_data, records: VelquinRingFixture.record_addresses)
    RUBY
  end

  def hex(address) = "0x#{address.to_s(16)}"

  def test_without_a_ring_it_says_so_and_defines_nothing_else
    r = fresh_json(%w[velquinWrp/ring], <<~RUBY)
      puts JSON.dump(modules: VelquinWrpRing.modules, check: VelquinWrpRing.check, report: VelquinWrpRing.report,
                     swig: defined?(SWIG), anchor: defined?($swig_runtime_data_type_pointer4),
                     api: VelquinWrpRing.singleton_methods.sort, constants: VelquinWrpRing.constants)
    RUBY
    assert_equal [], r["modules"]
    assert_equal [], r["check"]
    assert_equal NO_RING, r["report"]
    assert_nil r["swig"], "the inspector must not define SWIG"
    assert_nil r["anchor"], "the inspector must not publish a ring"
    assert_equal %w[check modules report], r["api"]
    assert_equal [], r["constants"]
  end

  def test_reading_is_silent_and_keeps_verbose
    [[], %w[velquinWrp]].product([true, false, nil]).each do |features, verbose|
      requires = (features + %w[velquinWrp/ring]).map { |f| "require '#{f}'; " }.join
      out, err, ok = run_fresh("$VERBOSE = #{verbose.inspect}; #{requires}" \
                               "VelquinWrpRing.modules; VelquinWrpRing.check; VelquinWrpRing.report; " \
                               "print $VERBOSE.inspect")
      assert ok, err
      assert_equal "", err, "warned with #{features} and $VERBOSE = #{verbose.inspect}"
      assert_equal verbose.inspect, out, "changed $VERBOSE with #{features}"
    end
  end

  # The inspector's view must match the one the cross-module extension takes through the runtime itself.
  def test_cross_module_ring_in_both_load_orders
    [%w[velquinCross velquinWrp], %w[velquinWrp velquinCross]].each do |order|
      r = fresh_json(order + %w[velquinWrp/ring], <<~RUBY)
        before = VelquinCross.ring
        data = ring_data
        report = VelquinWrpRing.report
        check = VelquinWrpRing.check
        puts JSON.dump(data: data, check: check, report: report, reference: before, unchanged: VelquinCross.ring == before,
                       cross: VelquinCross.module_address,
                       works: VelquinWrp::TestIF.new.plus_char(VelquinCross.char_pointer("ab"), "c"))
      RUBY
      data = r["data"]
      label = order.join(" then ")
      assert_equal r["reference"],
                   data.map { |m| [m["address"], m["types"].map { |t| [t["name"], t["address"], t["casts"].map { |c| c["type"] }] }] },
                   label
      assert_equal 2, data.size, label
      assert_equal order.first == "velquinCross", data.first["address"] == r["cross"], "anchor's module first: #{label}"
      types = data.flat_map { |m| m["types"] }
      testif = types.find { |t| t["name"] == "_p_TestIF" }
      widget = types.find { |t| t["name"] == "_p_Widget" }
      assert_equal ["VelquinWrp::TestIF", "TestIF *", false, true, false],
                   testif.values_at("class", "readable_name", "mark", "destroy", "track_objects"), label
      assert_equal ["VelquinCross::Widget", true, true], widget.values_at("class", "destroy", "track_objects"), label
      chars = types.select { |t| t["name"] == "_p_char" }
      char = chars.first["address"]
      assert_equal [[char, nil, [[char, false]]]] * 2,
                   chars.map { |t| [t["address"], t["class"], t["casts"].map { |c| [c["address"], c["converter"]] }] },
                   "one shared _p_char record with only its identity link: #{label}"
      assert_equal [], r["check"], label
      assert r["unchanged"], "inspecting changed the ring: #{label}"
      assert_equal "abc", r["works"], label
      assert_match(/\Aruntime ring in \$swig_runtime_data_type_pointer4: 2 modules\n/, r["report"])
      assert_includes r["report"], "module #{hex(data.first['address'])}, #{data.first['size']} types (published the anchor)\n"
      assert_includes r["report"], "_p_TestIF \"TestIF *\" record #{hex(testif['address'])}, class VelquinWrp::TestIF, " \
                                   "mark none, destroy set, not tracked\n"
      assert r["report"].end_with?("\nproblems: none"), r["report"]
    end
  end

  def test_inspecting_before_any_module_leaves_joining_alone
    r = fresh_json(%w[velquinWrp/ring], <<~RUBY)
      first = VelquinWrpRing.modules
      require "velquinWrp"
      puts JSON.dump(first: first, after: ring_data.map { |m| m[:types].map { |t| t[:name] } },
                     check: VelquinWrpRing.check, sum: VelquinWrp::TestIF.new.plus_int(2, 3))
    RUBY
    assert_equal [], r["first"]
    assert_equal [%w[_p_TestIF _p_char]], r["after"]
    assert_equal [], r["check"]
    assert_equal 5, r["sum"]
  end

  def test_healthy_fixture_is_described_exactly
    r = fixture_run
    assert_equal [], r["check"]
    records = r["records"]
    assert_equal 1, r["modules"].size
    alpha, beta = r["modules"].first["types"]
    assert_equal({ "name" => "_p_Alpha", "readable_name" => "Alpha *", "address" => records["_p_Alpha"],
                   "class" => "VelquinRingFixture::Alpha", "mark" => false, "destroy" => false, "track_objects" => true,
                   "casts" => [{ "type" => "_p_Alpha", "address" => records["_p_Alpha"], "converter" => false },
                               { "type" => "_p_Beta", "address" => records["_p_Beta"], "converter" => true }] },
                 alpha.reject { |k, _| k == "binding" })
    assert_kind_of Integer, alpha["binding"]
    assert_equal [nil, nil, [records["_p_Beta"]]], [beta["binding"], beta["class"], beta["casts"].map { |c| c["address"] }]
    assert_includes r["report"], "    accepts _p_Beta (#{hex(records['_p_Beta'])}) through a converter\n"
    assert r["report"].end_with?("\nproblems: none"), r["report"]
  end

  # Each broken record or ring shape, the problems check must list for it (records by name => address).
  BROKEN = {
    "unsorted" => ->(_) { [/\Amodule 0x\h+: type table not sorted by strcmp: _p_Zulu before _p_Yankee\z/] },
    "unterminated" => ->(a) { [/\Amodule 0x\h+: type table of 1 entry not ended by null \(found 0x#{a["_p_Zulu"].to_s(16)}\)\z/] },
    "prev_next" => ->(a) { [/\Atype _p_Papa \(0x#{a["_p_Papa"].to_s(16)}\): cast link 0x\h+ is followed by 0x\h+ whose prev is 0x0\z/] },
    "duplicate" => ->(a) { [/\Atype _p_Delta \(0x#{a["_p_Delta"].to_s(16)}\): two cast links for source type _p_Echo \(0x\h+ and 0x\h+\)\z/] },
    "integer_class" => ->(a) { [/\Atype _p_India \(0x#{a["_p_India"].to_s(16)}\): binding 0x\h+ holds 42 as its class, not a Class\z/] },
    "string_class" => ->(_) { [/\Atype _p_Sierra \(0x\h+\): binding 0x\h+ holds a String at 0x\h+ as its class, not a Class\z/] },
    "open" => ->(_) { [/\Amodule 0x\h+: next is null, the ring is not closed\z/] },
    "loop" => ->(_) { [/\Amodule 0x\h+: next is module 0x\h+ again, the ring never returns to 0x\h+\z/] },
    "endless" => ->(_) { [/\Athe ring does not close within 10000 modules\z/] },
  }.freeze

  # How many modules the walk yields for each scenario: the healthy head, then the broken ones.
  WALKED = Hash.new(2).merge("loop" => 3, "endless" => 10_000).freeze

  def assert_problems(patterns, problems, label)
    assert_equal patterns.size, problems.size, "#{label}: #{problems.inspect}"
    patterns.each do |pattern|
      assert_equal 1, problems.grep(pattern).size, "#{label}: #{pattern.inspect} in #{problems.inspect}"
    end
  end

  def test_each_broken_record_is_reported
    BROKEN.each do |scenario, expected|
      r = fixture_run(scenario)
      assert_problems expected.call(r["records"]), r["check"], scenario
      assert_equal WALKED[scenario], r["modules"].size, scenario
      assert_includes r["report"], "\nproblems: #{r['check'].size}\n  - #{r['check'].first}"
    end
  end

  def test_all_broken_records_in_one_ring_are_reported_together
    tables = %w[unsorted unterminated prev_next duplicate integer_class string_class]
    r = fixture_run(*tables, "loop")
    expected = (tables + ["loop"]).flat_map { |name| BROKEN.fetch(name).call(r["records"]) }
    assert_problems expected, r["check"], "all"
    r["check"].each { |problem| assert_includes r["report"], "\n  - #{problem}" }
  end

  def test_tracking_entries_that_are_not_integers_are_reported
    r = fresh_json(%w[velquinWrp velquinWrp/ring], <<~RUBY)
      trackings = SWIG.instance_variable_get(:@__trackings__)
      trackings[12] = 34
      trackings["x"] = 1
      trackings[5] = "y"
      trackings[:k] = nil
      entries = VelquinWrpRing.check
      SWIG.instance_variable_set(:@__trackings__, [])
      puts JSON.dump(entries: entries, replaced: VelquinWrpRing.check)
    RUBY
    assert_equal ["tracking entry \"x\" => 1 in SWIG's @__trackings__: key is not an Integer",
                  "tracking entry 5 => \"y\" in SWIG's @__trackings__: value is not an Integer",
                  "tracking entry :k => nil in SWIG's @__trackings__: key and value are not Integers"], r["entries"]
    assert_equal ["SWIG's @__trackings__ is [], not a Hash"], r["replaced"]
  end

  def test_a_foreign_anchor_value_is_a_problem_not_a_crash
    ["5", "Object.new", "Time.at(0)"].each do |value|
      r = fresh_json(%w[velquinWrp/ring], <<~RUBY)
        $swig_runtime_data_type_pointer4 = #{value}
        shown = $swig_runtime_data_type_pointer4.inspect
        error = begin; VelquinWrpRing.modules; nil; rescue TypeError => e; e.message; end
        puts JSON.dump(shown: shown, error: error, check: VelquinWrpRing.check, report: VelquinWrpRing.report)
      RUBY
      problem = "$swig_runtime_data_type_pointer4 holds #{r['shown']}, not a swig_runtime_data object"
      assert_equal problem, r["error"], value
      assert_equal [problem], r["check"], value
      assert_equal "problems: 1\n  - #{problem}", r["report"], value
    end
  end
end
