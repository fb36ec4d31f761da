# The ring inspector velquinWrp/ring: what it reads from real modules, and what it finds in broken records.
require_relative "helper"
require "json"
require "open3"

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

  # The fixture publishes its anchor as either kind of data object, as modules of either object mode do.
  ANCHOR_KINDS = %i[untyped typed].freeze

  # Publishes fixture scenarios in a fresh interpreter with no real module; returns check, report, sizes.
  def fixture_run(*scenarios, anchor: :untyped)
    fresh_json(%w[velquinRingFixture velquinWrp/ring], <<~RUBY)
      VelquinRingFixture.publish(*#{scenarios.inspect}, anchor: #{anchor.inspect})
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
    assert_equal %w[check dot modules report], r["api"]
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
      label_record = types.find { |t| t["name"] == "_p_Label" }["address"]
      assert_equal [[char, nil, [[char, false], [label_record, true]].sort]] * 2,
                   chars.map { |t| [t["address"], t["class"], t["casts"].map { |c| [c["address"], c["converter"]] }.sort] },
                   "one shared _p_char record with its identity link and the Label link's converter: #{label}"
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
    assert_equal [module_type_names], r["after"]
    assert_equal [], r["check"]
    assert_equal 5, r["sum"]
  end

  def test_healthy_fixture_is_described_exactly
    ANCHOR_KINDS.each { |kind| assert_healthy_fixture(fixture_run(anchor: kind), kind) }
  end

  def assert_healthy_fixture(r, kind)
    assert_equal [], r["check"], kind
    records = r["records"]
    assert_equal 1, r["modules"].size
    alpha, beta = r["modules"].first["types"]
    assert_equal({ "name" => "_p_Alpha", "readable_name" => "Alpha *", "address" => records["_p_Alpha"],
                   "class" => "VelquinRingFixture::Alpha", "mark" => false, "destroy" => false, "track_objects" => true,
                   "casts" => [{ "type" => "_p_Alpha", "address" => records["_p_Alpha"], "converter" => false },
                               { "type" => "_p_Beta", "address" => records["_p_Beta"], "converter" => true }] },
                 alpha.reject { |k, _| k == "binding" }, kind)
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
    BROKEN.keys.product(ANCHOR_KINDS).each do |scenario, kind|
      label = "#{scenario}, #{kind} anchor"
      r = fixture_run(scenario, anchor: kind)
      assert_problems BROKEN[scenario].call(r["records"]), r["check"], label
      assert_equal WALKED[scenario], r["modules"].size, label
      assert_includes r["report"], "\nproblems: #{r['check'].size}\n  - #{r['check'].first}"
    end
  end

  # The fixture's option really yields the two kinds: only a typed object has a type struct to dump.
  def test_fixture_anchor_is_of_the_kind_asked_for
    ANCHOR_KINDS.each do |kind|
      r = fresh_json(%w[objspace velquinRingFixture], <<~RUBY)
        VelquinRingFixture.publish(anchor: #{kind.inspect})
        puts ObjectSpace.dump($swig_runtime_data_type_pointer4)
      RUBY
      if kind == :typed
        assert_equal "swig_runtime_data", r["struct"]
      else
        assert_nil r["struct"], "an untyped object has no type struct"
      end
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

  # From Ruby 3.3 a typed object may hold its data in itself: such an anchor holds no module record to read.
  def test_an_embedded_typed_anchor_is_a_problem_not_a_read
    r = fresh_json(%w[velquinRingFixture velquinWrp/ring], <<~RUBY)
      begin
        VelquinRingFixture.publish(anchor: :embedded)
      rescue NotImplementedError => e
        puts JSON.dump(unsupported: e.message)
        exit
      end
      error = begin; VelquinWrpRing.modules; nil; rescue TypeError => e; e.message; end
      puts JSON.dump(error: error, check: VelquinWrpRing.check, report: VelquinWrpRing.report)
    RUBY
    if RUBY_VERSION < "3.3"
      assert_equal({ "unsupported" => "these headers know no embedded typed objects" }, r)
    else
      problem = "$swig_runtime_data_type_pointer4 holds an embedded typed data object, not a module record"
      assert_equal [problem, [problem], "problems: 1\n  - #{problem}"], r.values_at("error", "check", "report")
    end
  end

  # ---- VelquinWrpRing.dot ----

  # Graphviz's reading of a graph, by node name: nodes (attributes and cluster), edges, clusters in order.
  Graph = Struct.new(:title, :nodes, :edges, :clusters) do
    def label(name) = nodes.fetch(name)["label"]
    def edges_from(name) = edges.select { |e| e["tail"] == name }
    def edge(tail, head) = edges.find { |e| e["tail"] == tail && e["head"] == head }
    def record(type) = nodes.keys.find { |n| n.match?(/\Ar\d+\z/) && label(n).start_with?("#{type}\n") }
    def module_node(position) = nodes.keys.find { |n| label(n).start_with?("module #{position}\n") }
    def notes = nodes.select { |name, a| a["shape"] == "note" && !nodes_in("cluster_legend").include?(name) }.keys
    def nodes_in(cluster) = clusters.find { |c| c["name"] == cluster }&.fetch("nodes") || []
    def red?(name) = nodes.fetch(name)["color"] == "red"
  end

  # Renders the text as SVG, which must succeed without a word on stderr, then reads it back through
  # Graphviz's JSON output, so every check below sees the graph as Graphviz parsed it.
  def render(dot, label)
    svg, err, status = Open3.capture3("dot", "-Tsvg", stdin_data: dot)
    assert status.success?, "#{label}: dot -Tsvg failed: #{err}"
    assert_equal "", err, "#{label}: dot -Tsvg warned"
    assert_includes svg, "</svg>", label
    json, err, status = Open3.capture3("dot", "-Tjson0", stdin_data: dot)
    assert status.success? && err.empty?, "#{label}: dot -Tjson0: #{err}"
    parsed = JSON.parse(json)
    unescape = ->(text) { text&.gsub(/\\(.)/) { Regexp.last_match(1) == "n" ? "\n" : Regexp.last_match(1) } }
    objects = parsed.fetch("objects", [])
    names = objects.to_h { |o| [o["_gvid"], o["name"]] }
    clusters = objects.select { |o| o.key?("nodes") }
                      .map { |o| { "name" => o["name"], "label" => unescape[o["label"]], "nodes" => o["nodes"].map { |i| names[i] } } }
    nodes = objects.reject { |o| o.key?("nodes") }.to_h do |o|
      [o["name"], o.merge("label" => unescape[o["label"]], "cluster" => clusters.find { |c| c["nodes"].include?(o["name"]) }&.fetch("name"))]
    end
    edges = parsed.fetch("edges", []).map do |e|
      e.merge("tail" => names[e["tail"]], "head" => names[e["head"]], "label" => unescape[e["label"]])
    end
    Graph.new(unescape[parsed["label"]], nodes, edges, clusters)
  end

  # The graph of a fresh interpreter, drawn twice in it, and the facts to compare it with.
  def dot_run(features, setup = "")
    fresh_json(features + %w[velquinWrp/ring], <<~RUBY)
      #{setup}
      before = defined?(VelquinCross) ? VelquinCross.ring : nil
      dot = VelquinWrpRing.dot
      puts JSON.dump(dot: dot, again: VelquinWrpRing.dot, check: VelquinWrpRing.check,
                     modules: defined?(VelquinWrp) || defined?(VelquinRingFixture) ? ring_data : [],
                     unchanged: before.nil? || VelquinCross.ring == before)
    RUBY
  end

  def fixture_setup(*scenarios, anchor: :untyped)
    "VelquinRingFixture.publish(*#{scenarios.inspect}, anchor: #{anchor.inspect})"
  end

  # Every ring the tests know: none, velquinWrp alone, with the test module in both orders, each fixture.
  DOT_CASES = {
    "no ring" => [[], ""],
    "velquinWrp alone" => [%w[velquinWrp], ""],
    "velquinCross then velquinWrp" => [%w[velquinCross velquinWrp], ""],
    "velquinWrp then velquinCross" => [%w[velquinWrp velquinCross], ""],
  }.merge(["neighbour", *BROKEN.keys].product(ANCHOR_KINDS).to_h do |scenario, kind|
    ["fixture #{scenario}, #{kind} anchor", [%w[velquinRingFixture], "#{scenario}|#{kind}"]]
  end).freeze

  def dot_case(features, setup)
    return dot_run(features) if setup.empty?

    scenario, kind = setup.split("|")
    dot_run(features, fixture_setup(scenario, anchor: kind.to_sym))
  end

  def test_dot_renders_for_every_ring_and_is_the_same_text_in_every_run
    DOT_CASES.each do |label, (features, setup)|
      first = dot_case(features, setup)
      second = dot_case(features, setup)
      assert_equal first["dot"], second["dot"], "#{label}: two runs drew different graphs"
      assert_equal first["dot"], first["again"], "#{label}: two calls drew different graphs"
      refute_match(/0x\h/, first["dot"], "#{label}: an address in the graph")
      first["modules"].each do |m|
        refute_includes first["dot"], m["address"].to_s, "#{label}: a module address in the graph"
      end
      assert first["unchanged"], "#{label}: drawing changed the ring"
      g = render(first["dot"], label)
      assert_includes g.title, first["check"].empty? ? "no problems" : "#{first['check'].size} problem", label
      assert_equal first["check"].size, g.notes.size, "#{label}: one red note per problem"
      assert_includes g.nodes.values.map { |n| n["label"] }, "red: a problem that VelquinWrpRing.check reports", label
    end
  end

  # One cluster per module in ring order, named by position and type names; a record in the cluster of
  # the module whose record it is, and the other module's table entry pointing at it; an edge per link.
  def test_dot_draws_the_cross_module_ring_in_both_load_orders
    widget_module = "module %d: _p_Gadget, _p_Label, _p_Sprocket, _p_Widget, _p_char"
    testif_module = "module %d: #{module_type_names.join(', ')}"
    { %w[velquinCross velquinWrp] => [widget_module, testif_module],
      %w[velquinWrp velquinCross] => [testif_module, widget_module] }.each do |order, titles|
      label = order.join(" then ")
      r = dot_run(order)
      g = render(r["dot"], label)
      modules = g.clusters.reject { |c| c["name"] == "cluster_legend" }
      assert_equal [format(titles[0], 0) + "\n(published the anchor)", format(titles[1], 1)],
                   modules.map { |c| c["label"] }, label
      assert_equal ["m0", "m1", "m0"], [g.edge("anchor", "m0")["tail"] && "m0", g.edge("m0", "m1")["head"],
                                        g.edge("m1", "m0")["head"]], label
      anchor_kind = ENV.fetch("VELQUIN_OBJECT_MODE", "untyped") == "typed" ? "typed" : "untyped"
      assert_equal "$swig_runtime_data_type_pointer4\n#{anchor_kind} data object", g.label("anchor"), label

      types = r["modules"].each_with_index.flat_map { |m, i| m["types"].map { |t| [i, t] } }
      owners = {}
      types.each { |i, t| owners[t["address"]] ||= i }
      types.uniq { |_, t| t["address"] }.each do |i, t|
        node = g.record(t["name"])
        assert node, "#{label}: no node for #{t['name']}"
        assert_equal "cluster_m#{i}", g.nodes[node]["cluster"], "#{label}: #{t['name']} in its module's cluster"
        t["casts"].each do |c|
          source = types.find { |_, s| s["address"] == c["address"] }[1]
          edge = g.edge(g.record(source["name"]), node)
          assert edge, "#{label}: no edge for #{c['type']} accepted as #{t['name']}"
          assert_equal c["converter"] ? "converter" : "", edge["label"], label
          # Only the Label link into velquinWrp's _p_char record (velquinWrp loaded first) crosses modules.
          crosses = owners[c["address"]] != i
          assert_equal crosses, edge["style"] == "dashed", "#{label}: #{c['type']} into #{t['name']} dashed iff it crosses"
        end
        next unless t["class"]

        klass = g.edges.find { |e| e["head"] == node && e["label"] == "binds" }
        assert klass, "#{label}: #{t['class']} beside #{t['name']}"
        assert_equal [t["class"], "cluster_m#{i}"], [g.label(klass["tail"]).lines.first.chomp, g.nodes[klass["tail"]]["cluster"]]
        assert_includes g.label(klass["tail"]), t["destroy"] ? "destroy set" : "destroy none", label
      end
      shared = g.record("_p_char")
      entry = g.edges.find { |e| e["head"] == shared && e["label"] == "uses" }
      assert entry, "#{label}: the second module's _p_char entry uses the first one's record"
      assert_equal ["cluster_m1", "_p_char\nrecord of module 0"], [g.nodes[entry["tail"]]["cluster"], g.label(entry["tail"])]
    end
  end

  def test_dot_draws_links_across_modules_in_their_own_style
    r = dot_run(%w[velquinRingFixture], fixture_setup("neighbour", anchor: :typed))
    g = render(r["dot"], "neighbour")
    alpha, beta, gamma = %w[_p_Alpha _p_Beta _p_Gamma].map { |t| g.record(t) }
    assert_equal %w[cluster_m0 cluster_m0 cluster_m1], [alpha, beta, gamma].map { |n| g.nodes[n]["cluster"] }
    across = g.edge(alpha, gamma)
    assert_equal %w[dashed blue], across.values_at("style", "color"), "Gamma accepts Alpha of module 0"
    within = g.edge(beta, alpha)
    assert_equal [nil, nil, "converter"], within.values_at("style", "color", "label")
    assert_equal "$swig_runtime_data_type_pointer4\ntyped data object", g.label("anchor")
    legend = g.edges.find { |e| e["label"] == "cast link across modules" }
    assert_equal across.values_at("style", "color"), legend.values_at("style", "color"), "the legend shows the style"
  end

  # Each kind of problem check finds, as a red note tied to what it concerns.
  DOT_PROBLEMS = {
    "unsorted" => ["type table not sorted by strcmp: _p_Zulu before _p_Yankee", [:module, 1]],
    "unterminated" => ["type table of 1 entry not ended by null", [:module, 1]],
    "prev_next" => ["cast link 0 is followed by link 1, whose prev is null", [:record, "_p_Papa"]],
    "duplicate" => ["two cast links for source type _p_Echo (links 0 and 1)", [:record, "_p_Delta"]],
    "integer_class" => ["binding holds 42 as its class, not a Class", [:class, "_p_India"]],
    "string_class" => ["binding holds a String as its class, not a Class", [:class, "_p_Sierra"]],
    "open" => ["next is null, the ring is not closed", [:module, 1]],
    "loop" => ["next is module 1 again, the ring never returns to module 0", [:module, 2]],
    "endless" => ["the ring does not close within 10000 modules", [:node, "more"]],
    "foreign anchor" => ["$swig_runtime_data_type_pointer4 holds an Object, not a swig_runtime_data object", [:node, "anchor"]],
    "tracking entry" => ["tracking entry an Object => 1: key is not an Integer", [:node, "trackings"]],
    "tracking table" => ["SWIG's @__trackings__ is an Array, not a Hash", [:node, "trackings"]],
  }.freeze

  PROBLEM_SETUPS = {
    "foreign anchor" => [[], "$swig_runtime_data_type_pointer4 = Object.new"],
    "tracking entry" => [%w[velquinWrp], "SWIG.instance_variable_get(:@__trackings__)[Object.new] = 1"],
    "tracking table" => [%w[velquinWrp], "SWIG.instance_variable_set(:@__trackings__, [Object.new])"],
  }.freeze

  def test_dot_draws_each_kind_of_problem_in_red_at_what_it_concerns
    DOT_PROBLEMS.each do |kind, (text, (what, which))|
      features, setup = PROBLEM_SETUPS.fetch(kind) { [%w[velquinRingFixture], fixture_setup(kind)] }
      r = dot_run(features, setup)
      g = render(r["dot"], kind)
      assert_equal 1, r["check"].size, kind
      note = g.notes.find { |n| g.label(n) == text }
      assert note, "#{kind}: no note #{text.inspect} in #{g.notes.map { |n| g.label(n) }}"
      assert g.red?(note), kind
      target = case what
               when :module then g.module_node(which)
               when :record then g.record(which)
               when :class then g.edges.find { |e| e["head"] == g.record(which) && e["label"] == "binds" }&.fetch("tail")
               else which
               end
      assert target, "#{kind}: no #{what} #{which}"
      tie = g.edge(note, target)
      assert tie, "#{kind}: the note is not tied to #{what} #{which}"
      assert_equal "red", tie["color"], kind
      assert g.red?(target), "#{kind}: #{what} #{which} is not red" unless target == "more"
    end
  end
end
