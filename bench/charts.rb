# Draws the benchmark results as SVG charts with gnuplot (Debian's gnuplot-nox).
#
#   ruby bench/charts.rb [DIR]          DIR defaults to build/bench
#
# Reads DIR/wall-*.json (written by bench.rb --table) and, when it exists, DIR/scaling.json (written by
# bench/scaling.rb). Writes into DIR:
#   wall-<ruby>-<object mode>[-yjit].svg  one bar chart per table: ratio to the limit per workload, the
#                                         implementations side by side
#   scaling-<workload>.svg                calls per second against Ractor count, one curve per implementation
# and prints the path of each chart written.
require "json"
require "open3"

module VelquinCharts
  ROOT = File.expand_path("..", __dir__)
  # Fixed colours, so one implementation looks the same in every chart.
  COLOURS = { "velquinWrp" => "#1f77b4", "limit" => "#555555", "ruby-ffi" => "#ff7f0e", "Fiddle" => "#d62728",
              "pure Ruby" => "#2ca02c", "threads" => "#9467bd" }.freeze
  SPARE_COLOURS = %w[#8c564b #e377c2 #17becf #bcbd22].freeze
  # Order of the curves of the scaling chart; the file may hold others, which follow.
  SCALING_ORDER = ["velquinWrp", "limit", "pure Ruby", "threads"].freeze

  module_function

  # A gnuplot string literal: double-quoted, so nothing in a label needs more than its quotes escaped.
  def quote(text) = "\"#{text.to_s.gsub(/[\\"]/) { |c| "\\#{c}" }}\""

  def colour(impl, index) = COLOURS.fetch(impl) { SPARE_COLOURS[index % SPARE_COLOURS.size] }

  def ruby_version(interpreter) = interpreter[/\Aruby (\d+\.\d+\.\d+)/, 1] || "unknown"

  # Runs one gnuplot script; a failure stops the whole run with gnuplot's words.
  def gnuplot(script, output)
    out, err, status = Open3.capture3("gnuplot", stdin_data: script)
    abort "gnuplot failed on #{output}:\n#{err}#{out}" unless status.success?
    warn err unless err.empty?
  rescue Errno::ENOENT
    abort "gnuplot is not installed: run make test-prereqs (Debian's gnuplot-nox)"
  end

  def header(output, title, width, height)
    <<~GNUPLOT
      set terminal svg size #{width},#{height} dynamic noenhanced font "Helvetica,12" background "white"
      set output #{quote(output)}
      set title #{quote(title)}
    GNUPLOT
  end

  # The tables in dir, split by object mode where rows name their own (a table may compare modes).
  def wall_tables(dir)
    Dir[File.join(dir, "wall-*.json")].sort.flat_map do |file|
      table = JSON.parse(File.read(file))
      table.fetch("rows").group_by { |r| r.fetch("object_mode", table.fetch("object_mode", "untyped")) }
           .map { |mode, rows| table.merge("object_mode" => mode, "rows" => rows, "file" => file) }
    end
  end

  def wall_title(table)
    "Wall clock against the limit: #{table['interpreter']}, #{table['yjit'] ? 'YJIT on' : 'no YJIT'}, " \
      "#{table['object_mode']} objects"
  end

  # One group of bars per workload, one bar per implementation other than the limit, on a log scale
  # around the limit's line at 1.
  def wall_chart(table, output)
    rows = table["rows"]
    workloads = rows.map { |r| r["workload"] }.uniq
    labels = rows.to_h { |r| [r["workload"], r.fetch("label", r["workload"])] }
    impls = rows.map { |r| r["impl"] }.uniq - ["limit"]
    ratios = rows.map { |r| r["ratio"] }.compact.select(&:positive?)
    low = [ratios.min || 1.0, 1.0].min / 1.6
    high = [ratios.max || 1.0, 1.0].max * 2.2
    width = 0.8 / [impls.size, 1].max
    # Implementations without a single positive ratio (a rough quick run) get no bars and no key entry.
    bars = impls.each_with_index.filter_map do |impl, j|
      offset = (j - (impls.size - 1) / 2.0) * width
      lines = workloads.each_with_index.filter_map do |w, i|
        ratio = rows.find { |r| r["workload"] == w && r["impl"] == impl }&.[]("ratio")
        next unless ratio&.positive?

        format("%.4f %.6g %s", i + offset, ratio, quote(format("%.2fx", ratio)))
      end
      [impl, j, lines] unless lines.empty?
    end
    blocks = bars.map { |_, j, lines| "$bars#{j} << EOD\n#{lines.join("\n")}\nEOD\n" }
    plots = bars.flat_map do |impl, j, _|
      ["$bars#{j} using 1:2 with boxes lc rgb #{quote(colour(impl, j))} title #{quote(impl)}",
       "$bars#{j} using 1:2:3 with labels offset 0,0.6 font \",9\" notitle"]
    end
    plots << "1 with lines dt 2 lw 1.5 lc rgb #{quote(colour('limit', 0))} title \"limit (1.00x)\""
    xtics = workloads.each_with_index.map { |w, i| "#{quote(labels[w])} #{i}" }.join(", ")
    script = header(output, wall_title(table), [300 + 160 * workloads.size, 700].max, 560) + <<~GNUPLOT
      set ylabel "wall-clock time per call, ratio to the limit (log scale)"
      set logscale y
      set yrange [#{low}:#{high}]
      set xrange [-0.6:#{workloads.size - 0.4}]
      set xtics (#{xtics}) rotate by -20 nomirror
      set ytics nomirror
      set grid ytics
      set key outside right top vertical
      set boxwidth #{width * 0.92} absolute
      set style fill solid 0.85 border lc rgb "#333333"
      set bmargin 8
      #{blocks.join}
      plot #{plots.join(", \\\n     ")}
    GNUPLOT
    gnuplot(script, output)
  end

  # One chart per workload of the scaling file: calls per second against Ractor count.
  def scaling_charts(file, dir)
    data = JSON.parse(File.read(file))
    rows = data.fetch("rows")
    rows.group_by { |r| r.fetch("workload") }.map do |workload, wrows|
      output = File.join(dir, "scaling-#{workload.gsub(/[^A-Za-z0-9_.-]/, '_')}.svg")
      impls = wrows.map { |r| r["impl"] }.uniq.sort_by { |i| SCALING_ORDER.index(i) || SCALING_ORDER.size }
      counts = wrows.map { |r| r["ractors"] }.uniq.sort
      blocks = impls.each_with_index.map do |impl, j|
        points = wrows.select { |r| r["impl"] == impl }.sort_by { |r| r["ractors"] }
        "$curve#{j} << EOD\n#{points.map { |r| format('%d %.6g', r['ractors'], r['calls_per_sec'] / 1e6) }.join("\n")}\nEOD\n"
      end
      plots = impls.each_with_index.map do |impl, j|
        "$curve#{j} using 1:2 with linespoints lw 2 pt 7 lc rgb #{quote(colour(impl, j))} title #{quote(impl)}"
      end
      one = wrows.find { |r| r["impl"] == "velquinWrp" && r["ractors"] == 1 }
      if one && counts.last > 1
        rate = one["calls_per_sec"] / 1e6
        blocks << "$linear << EOD\n1 #{format('%.6g', rate)}\n#{counts.last} #{format('%.6g', rate * counts.last)}\nEOD\n"
        plots << "$linear using 1:2 with lines dt 3 lc rgb \"#999999\" title \"velquinWrp, linear from 1 Ractor\""
      end
      top = wrows.map { |r| r["calls_per_sec"] / 1e6 }.max.to_f
      top = [top, one["calls_per_sec"] / 1e6 * counts.last].max if one
      top *= 1.1
      title = "Ractor scaling, #{workload}: #{data['interpreter']}, #{data['cores']} cores"
      script = header(output, title, 900, 540) + <<~GNUPLOT
        set xlabel "Ractors"
        set ylabel "calls per second, millions (all Ractors together)"
        set xrange [#{[counts.first.to_i - 0.5, 0].max}:#{counts.last.to_i + 0.5}]
        set yrange [0:#{top.positive? ? top : 1}]
        set xtics (#{counts.map { |c| "\"#{c}\" #{c}" }.join(', ')}) nomirror
        set ytics nomirror
        set grid
        set key top left
        #{blocks.join}
        plot #{plots.join(", \\\n     ")}
      GNUPLOT
      gnuplot(script, output)
      output
    end
  end

  def wall_name(table, taken)
    base = "wall-ruby#{ruby_version(table['interpreter'])}-#{table['object_mode']}#{table['yjit'] ? '-yjit' : ''}"
    name = base
    name = "#{base}-#{taken.count { |t| t.start_with?(base) } + 1}" while taken.include?(name)
    taken << name
    name
  end

  def main(argv)
    dir = File.expand_path(argv.first || File.join(ROOT, "build", "bench"))
    abort "usage: ruby bench/charts.rb [DIR]" if argv.size > 1
    tables = wall_tables(dir)
    scaling = File.join(dir, "scaling.json")
    abort "no wall-*.json or scaling.json in #{dir}: run bench.rb --table #{dir}/wall-NAME.json" if tables.empty? && !File.exist?(scaling)
    taken = []
    written = tables.map do |table|
      output = File.join(dir, "#{wall_name(table, taken)}.svg")
      wall_chart(table, output)
      output
    end
    written += scaling_charts(scaling, dir) if File.exist?(scaling)
    written.each { |f| puts f }
  end
end

VelquinCharts.main(ARGV) if $PROGRAM_NAME == __FILE__
