# The benchmark charts: a tiny bench.rb run drawn by bench/charts.rb, so the chart step cannot rot.
require_relative "helper"
require "cgi"
require "json"
require "tmpdir"
require_relative "../../bench/support/common"

class BenchChartsTest < Minitest::Test
  include VelquinTest

  ROOT = File.expand_path("../..", __dir__)
  BENCH = File.join(ROOT, "bench", "bench.rb")
  CHARTS = File.join(ROOT, "bench", "charts.rb")
  LABELS = VelquinBench::WORKLOADS.values.map { |w| w[:label] }.freeze

  # gnuplot needs none of the sanitizer runtimes a sanitized build preloads into Ruby.
  CHART_ENV = { "LD_PRELOAD" => nil }.freeze

  # Runs charts.rb on dir; returns the charts it wrote, by file name.
  def charts(dir)
    out, err, status = Open3.capture3(CHART_ENV, RUBY, "-w", CHARTS, dir)
    assert status.success?, "charts.rb failed: #{err}"
    assert_equal "", err, "charts.rb warned"
    out.lines.map(&:chomp).each { |f| assert File.size?(f), "#{f} is missing or empty" }.map { |f| File.basename(f) }
  end

  # The texts an SVG shows, entities decoded.
  def svg_texts(file)
    File.read(file).scan(%r{<text[^>]*>(.*?)</text>}m).map { |(t)| CGI.unescapeHTML(t.gsub(/<[^>]+>/, "")).strip }
  end

  def scaling_table(interpreter)
    rows = [["velquinWrp", 1, 1.2e7], ["velquinWrp", 4, 4.1e7], ["limit", 1, 1.3e7], ["limit", 4, 4.6e7],
            ["pure Ruby", 1, 9.0e6], ["pure Ruby", 4, 3.0e7], ["threads", 1, 1.1e7], ["threads", 4, 1.0e7]]
    { "interpreter" => interpreter, "cores" => 15,
      "rows" => rows.map { |impl, n, rate| { "impl" => impl, "workload" => "plus_int", "ractors" => n, "calls_per_sec" => rate } } }
  end

  def test_a_tiny_benchmark_run_is_charted
    Dir.mktmpdir do |dir|
      table = File.join(dir, "wall-interpreter.json")
      out, err, status = Open3.capture3({ "VELQUIN_LIB_DIR" => LIB_DIR }, RUBY, BENCH, "--quick", "--rounds", "1",
                                        "--table", table)
      assert status.success?, "bench.rb failed: #{err}#{out}"
      data = JSON.parse(File.read(table))
      assert_equal [RUBY_DESCRIPTION, false, "untyped"], data.values_at("interpreter", "yjit", "object_mode")
      assert_equal VelquinBench::WORKLOADS.keys, data["rows"].map { |r| r["workload"] }.uniq
      impls = data["rows"].map { |r| r["impl"] }.uniq
      assert_equal %w[velquinWrp limit], impls.first(2), "ours under its own name, then the limit"
      # A one-round run on a busy machine can time the limit at or below the empty loop: no ratio then.
      data["rows"].select { |r| r["impl"] == "limit" }.each do |r|
        assert(r["ratio"].nil? || r["ratio"] == 1.0, "#{r['workload']}: #{r['ratio'].inspect}")
      end
      File.write(File.join(dir, "scaling.json"), JSON.generate(scaling_table(RUBY_DESCRIPTION)))

      version = RUBY_VERSION
      # velquinWrp's typed build, when one lies beside the tested build, is charted as its own mode.
      modes = data["rows"].map { |r| r["object_mode"] }.uniq
      assert_equal modes.map { |m| "wall-ruby#{version}-#{m}.svg" } + ["scaling-plus_int.svg"], charts(dir)
      texts = svg_texts(File.join(dir, "wall-ruby#{version}-untyped.svg"))
      LABELS.each { |label| assert_includes texts, label, "the bar chart names every workload" }
      # Every peer with a ratio at all (a rough run can leave one without) is in the chart.
      charted = data["rows"].select { |r| r["object_mode"] == "untyped" && r["ratio"]&.positive? }.map { |r| r["impl"] }
      (charted.uniq - ["limit"]).each { |impl| assert_includes texts, impl, "the bar chart names every peer" }
      assert_includes texts, "limit (1.00x)"
      assert texts.any? { |t| t.include?(RUBY_DESCRIPTION) && t.include?("untyped objects") }, "title names Ruby and mode"

      texts = svg_texts(File.join(dir, "scaling-plus_int.svg"))
      ["velquinWrp", "limit", "pure Ruby", "Ractors"].each { |text| assert_includes texts, text }
      assert texts.any? { |t| t.include?(RUBY_DESCRIPTION) && t.include?("15 cores") }, "title names Ruby and cores"
    end
  end

  # One bar chart per Ruby and object mode, whether the modes come in separate tables or in one.
  def test_one_bar_chart_per_ruby_and_object_mode
    Dir.mktmpdir do |dir|
      row = ->(impl, ratio, mode = nil) { { "workload" => "plus_int", "label" => "plus_int(1, 2)", "impl" => impl, "ratio" => ratio, "object_mode" => mode }.compact }
      ruby31 = "ruby 3.1.2p20 (2022-04-12 revision 4491bb740a) [x86_64-linux-gnu]"
      ruby34 = "ruby 3.4.5 (2025-07-16 revision 20cda200d3) +PRISM [x86_64-linux]"
      tables = {
        "wall-a.json" => { "interpreter" => ruby31, "yjit" => false, "object_mode" => "untyped",
                           "rows" => [row["limit", 1.0], row["velquinWrp", 1.02], row["Fiddle", 36.0]] },
        "wall-b.json" => { "interpreter" => ruby31, "yjit" => true, "object_mode" => "untyped",
                           "rows" => [row["limit", 1.0], row["velquinWrp", 1.06]] },
        # A rough run: a limit too fast to time gives no ratios, and a peer can come out negative.
        "wall-c.json" => { "interpreter" => ruby34, "yjit" => false, "object_mode" => "untyped",
                           "rows" => [row["limit", 1.0, "typed"], row["velquinWrp", 1.08, "typed"],
                                      row["limit", nil], row["velquinWrp", nil], row["pure Ruby", -0.2]] },
      }
      tables.each { |name, t| File.write(File.join(dir, name), JSON.generate(t)) }
      assert_equal %w[wall-ruby3.1.2-untyped-yjit.svg wall-ruby3.1.2-untyped.svg wall-ruby3.4.5-typed.svg
                      wall-ruby3.4.5-untyped.svg], charts(dir).sort
      assert_includes svg_texts(File.join(dir, "wall-ruby3.1.2-untyped-yjit.svg")).join("\n"), "YJIT on"
      assert_includes svg_texts(File.join(dir, "wall-ruby3.4.5-untyped.svg")), "plus_int(1, 2)"
    end
  end

  def test_nothing_to_chart_is_an_error
    Dir.mktmpdir do |dir|
      _, err, status = Open3.capture3(CHART_ENV, RUBY, "-w", CHARTS, dir)
      refute status.success?
      assert_includes err, "no wall-*.json or scaling.json in #{dir}"
    end
  end
end
