# Wall-clock benchmark of velquinWrp's TestIF against the native limit, ruby-ffi, Fiddle and plain Ruby.
#
#   ruby bench/bench.rb [--quick] [--yjit] [--rounds N] [--only WORKLOAD,...] [--variants LIST] [--samples] [--json FILE]
#                       [--table FILE]
#
# One Ruby process per workload; inside it the variants and an empty loop alternate round by round.
# A cell is median(ns per iteration) - median(empty loop ns per iteration), with the ratio to the limit.
require "fileutils"
require "json"
require "optparse"
require "open3"
require_relative "support/common"

module VelquinBench
  module Wall
    module_function

    def now = Process.clock_gettime(Process::CLOCK_MONOTONIC, :nanosecond)

    def time(mod, o, k, n)
      GC.start # every loop starts from the same heap state; the new workload collects inside its loop as well
      t0 = now
      mod.run(o, k, n)
      now - t0
    end

    # Runs one workload for every variant; returns {variant => ns per call} and the spreads.
    def worker(key, variants, rounds, quick)
      workload = WORKLOADS.fetch(key)
      n = quick ? [workload[:n] / 20, 500].max : workload[:n]
      subjects = variants.map do |v|
        klass = VelquinBench.load_variant(v)
        o = VelquinBench.verify(v, klass)
        [v, klass, o, VelquinBench.compile_loop(workload, workload[:body], "bench #{v} #{key}")]
      end
      subjects << ["empty", nil, nil, VelquinBench.compile_loop(workload, nil, "bench empty #{key}")]
      if workload[:args_only]
        subjects << ["args", nil, nil, VelquinBench.compile_loop(workload, workload[:args_only], "bench args #{key}")]
      end
      # Warm-up: method caches and lazy runtime state; YJIT compiles a method on its 10th call (3.1's
      # threshold), so every loop method is entered well past that before it is timed.
      subjects.each do |_, k, o, mod|
        30.times { mod.run(o, k, 50) }
        mod.run(o, k, [n / 10, 100].max)
      end
      samples = Hash.new { |h, name| h[name] = [] }
      rounds.times do |r|
        # Rotating the order spreads slow drifts (frequency, heap growth) over all variants alike.
        subjects.rotate(r % subjects.size).each do |name, k, o, mod|
          samples[name] << time(mod, o, k, n).fdiv(n)
        end
      end
      if ENV["VELQUIN_BENCH_SAMPLES"]
        samples.each { |name, values| warn format("%-28s %s", "#{key} #{name}", values.map { |x| x.round(1) }.join(" ")) }
      end
      empty = VelquinBench.median(samples.delete("empty"))
      result = samples.to_h do |name, values|
        med = VelquinBench.median(values)
        q1, q3 = values.sort.values_at(values.size / 4, (values.size * 3) / 4)
        [name, { "ns" => med - empty, "spread" => med.positive? ? (q3 - q1) / med : 0.0 }]
      end
      { "workload" => key, "n" => n, "rounds" => rounds, "empty_ns" => empty, "yjit" => VelquinBench.yjit_enabled?,
        "results" => result }
    end

    def parse(argv)
      opts = { quick: false, yjit: false, rounds: nil, only: WORKLOADS.keys, variants: VARIANTS, json: nil }
      OptionParser.new do |o|
        o.banner = "usage: ruby bench/bench.rb [options]"
        o.on("--quick", "smoke run: short loops, 3 rounds") { opts[:quick] = true }
        o.on("--yjit", "run the workers under ruby --yjit (skipped when YJIT is unavailable)") { opts[:yjit] = true }
        o.on("--rounds N", Integer, "rounds per variant (default 15, quick 3)") { |v| opts[:rounds] = v }
        o.on("--only LIST", Array, "workloads: #{WORKLOADS.keys.join(',')}") { |v| opts[:only] = v }
        o.on("--variants LIST", Array, "variants: #{VARIANTS.join(',')} (limit is always included)") do |v|
          opts[:variants] = (v | ["limit"]).sort_by { |x| VARIANTS.index(x) || raise("unknown variant #{x}") }
        end
        o.on("--json FILE", "also write the results as JSON") { |v| opts[:json] = v }
        o.on("--table FILE", "also write the table's ratios as JSON, for bench/charts.rb") { |v| opts[:table] = v }
        o.on("--samples", "print every round's raw ns per iteration to stderr") { ENV["VELQUIN_BENCH_SAMPLES"] = "1" }
        o.on("--worker KEY", "internal: measure one workload in this process") { |v| opts[:worker] = v }
      end.parse!(argv)
      unknown = opts[:only] - WORKLOADS.keys
      abort "unknown workload(s): #{unknown.join(', ')}" unless unknown.empty?
      opts[:rounds] ||= opts[:quick] ? 3 : 15
      opts
    end

    # The typed build is another copy of the same extension: its workers load it beside the limit only,
    # and its times are scaled by the ratio of the two runs' limits, so its column's ratio is its own run's.
    def run_workers(opts, yjit)
      data = run_variants(opts, yjit, opts[:variants] - ["typed"])
      return data unless opts[:variants].include?("typed")
      data.zip(run_variants(opts, yjit, %w[typed limit])) do |d, t|
        scale = d["results"]["limit"]["ns"] / t["results"]["limit"]["ns"]
        d["results"]["typed"] = t["results"]["typed"].merge("ns" => t["results"]["typed"]["ns"] * scale)
      end
      data
    end

    def run_variants(opts, yjit, variants)
      opts[:only].map do |key|
        cmd = [RbConfig.ruby]
        cmd << "--yjit" if yjit
        cmd += [__FILE__, "--worker", key, "--rounds", opts[:rounds].to_s, "--variants", variants.join(",")]
        cmd << "--quick" if opts[:quick]
        out, status = Open3.capture2({ "VELQUIN_LIB_DIR" => LIB_DIR }, *cmd)
        abort "worker #{key} failed (#{status})" unless status.success?
        line = out.lines.grep(/\AVELQUIN_BENCH /).last or abort "worker #{key} printed no result"
        data = JSON.parse(line.sub("VELQUIN_BENCH ", ""))
        abort "worker #{key} ran without YJIT although asked to" if yjit && !data["yjit"]
        data
      end
    end

    def report(opts, data, yjit)
      rows = data.to_h { |d| [d["workload"], d["results"].transform_values { |r| r["ns"] }] }
      mode = yjit ? "YJIT on" : "interpreter (YJIT off)"
      title = "Wall clock, #{mode}: ns per call, median of #{opts[:rounds]} rounds minus the empty loop; " \
              "x = ratio to the limit"
      puts VelquinBench.format_table(title, rows, "%8.1f")
      spread = data.flat_map { |d| d["results"].map { |name, r| [r["spread"], "#{name} #{d['workload']}"] } }.max
      puts format("noise: worst interquartile range %.0f%% of its median (%s)", spread[0] * 100, spread[1]) if spread
      data.each do |d|
        args = d["results"]["args"] or next
        puts format("%s: creating the two argument Strings alone costs %.1f ns of each call above",
                    WORKLOADS[d["workload"]][:label], args["ns"])
      end
      puts "interpreter: #{RUBY_DESCRIPTION}; libraries: #{LIB_DIR}#{opts[:quick] ? '; QUICK run, numbers are rough' : ''}"
    end

    def main(argv)
      opts = parse(argv)
      if opts[:worker]
        result = worker(opts[:worker], opts[:variants], opts[:rounds], opts[:quick])
        puts "VELQUIN_BENCH #{JSON.generate(result)}"
        return
      end
      # `ruby --yjit bench.rb` and `bench.rb --yjit` both ask for YJIT workers.
      yjit = opts[:yjit] || VelquinBench.yjit_enabled?
      if yjit && !VelquinBench.yjit_available?
        puts "YJIT is not available in this interpreter (#{RUBY_DESCRIPTION}): skipping the YJIT table"
        return
      end
      opts[:variants], notes = VelquinBench.usable_variants(opts[:variants])
      data = run_workers(opts, yjit)
      report(opts, data, yjit)
      notes.each { |n| puts n }
      File.write(opts[:json], JSON.pretty_generate(data)) if opts[:json]
      write_table(opts[:table], data, yjit) if opts[:table]
    end

    # One row per workload, implementation and object mode with its ratio to the limit (null when the
    # limit's time is not positive, as in a rough quick run). velquinWrp's two builds are its two object
    # modes; the peers have none, so they stand beside each.
    def write_table(file, data, yjit)
      rows = data.flat_map do |d|
        limit = d["results"]["limit"]["ns"]
        modes = d["results"].key?("typed") ? %w[untyped typed] : %w[untyped]
        d["results"].except("args").flat_map do |v, r|
          row = { "workload" => d["workload"], "label" => WORKLOADS[d["workload"]][:label],
                  "impl" => %w[ours typed].include?(v) ? "velquinWrp" : LABELS.fetch(v, v), "ns" => r["ns"],
                  "ratio" => limit.positive? ? r["ns"] / limit : nil }
          case v
          when "ours" then [row.merge("object_mode" => "untyped")]
          when "typed" then [row.merge("object_mode" => "typed")]
          else modes.map { |mode| row.merge("object_mode" => mode) }
          end
        end
      end
      FileUtils.mkdir_p(File.dirname(file))
      File.write(file, JSON.pretty_generate("interpreter" => RUBY_DESCRIPTION, "yjit" => yjit,
                                            "object_mode" => "untyped", "rows" => rows))
    end
  end
end

VelquinBench::Wall.main(ARGV) if $PROGRAM_NAME == __FILE__
