# frozen_string_literal: true

# Total calls per second with 1, 2, 4 and 8 Ractors, each with its own TestIF: velquinWrp, the limit
# (marked Ractor-safe) and pure Ruby; and velquinWrp on as many threads of one Ractor, which share the
# GVL, for contrast.
#
#   ruby bench/scaling.rb [--quick] [--json FILE] [--only plus_int,...]
#
# One child process per implementation and workload. Each worker (Ractor or thread) makes its object,
# waits for the start signal, and runs the same number of calls; a measurement is the total calls over
# the wall time from the signal to the last worker's end, the best of ROUNDS. The per-worker count is
# set so that one worker runs about TARGET seconds. The table notes how many cores the load average
# leaves free: fewer than 8 free cores cap what 8 Ractors can reach.
require "etc"
require "json"
require "open3"
require "optparse"
require "rbconfig"
require_relative "support/common"

module VelquinBench
  module Scaling
    COUNTS = [1, 2, 4, 8].freeze
    IMPLS = ["velquinWrp", "limit", "pure Ruby", "threads"].freeze
    WORKLOADS = %w[plus_int plus_char new].freeze
    LABELS = { "plus_int" => "plus_int(1, 2)", "plus_char" => 'plus_char("ab", "cd")', "new" => "TestIF.new" }.freeze
    TARGET = 0.3
    ROUNDS = 3

    # The loops the workers run; this file's literals are frozen, so plus_char gets the same two Strings.
    module Loops
      def self.plus_int(o, _k, n)
        i = 0
        while i < n
          o.plus_int(1, 2)
          i += 1
        end
      end

      def self.plus_char(o, _k, n)
        i = 0
        while i < n
          o.plus_char("ab", "cd")
          i += 1
        end
      end

      def self.new(_o, k, n)
        i = 0
        while i < n
          k.new
          i += 1
        end
      end
    end

    module_function

    def now = Process.clock_gettime(Process::CLOCK_MONOTONIC)

    def klass_of(impl)
      case impl
      when "velquinWrp", "threads" then VelquinBench.load_variant("ours")
      when "limit" then VelquinBench.load_variant("limit")
      when "pure Ruby" then VelquinBench.load_variant("ruby")
      end
    end

    # Seconds for count workers to run n calls each, from the start signal to the last one's end.
    def ractor_run(klass, workload, count, n)
      workers = Array.new(count) do
        Ractor.new(klass, workload, n) do |k, w, calls|
          o = k.new
          Ractor.receive
          Loops.public_send(w, o, k, calls)
          :done
        end
      end
      start = now
      workers.each { |r| r.send(:go) }
      workers.each(&(Ractor.method_defined?(:value) ? :value : :take))
      now - start
    end

    def thread_run(klass, workload, count, n)
      gate = Queue.new
      workers = Array.new(count) do
        Thread.new do
          o = klass.new
          gate.pop
          Loops.public_send(workload, o, klass, n)
        end
      end
      sleep 0.05 until workers.all? { |t| t.status == "sleep" }
      start = now
      count.times { gate << :go }
      workers.each(&:join)
      now - start
    end

    # The child: per worker count, the best calls per second of ROUNDS runs.
    def child(impl, workload, quick)
      Warning[:experimental] = false
      klass = klass_of(impl)
      VelquinBench.verify(impl, klass)
      run = impl == "threads" ? method(:thread_run) : method(:ractor_run)
      # Calibrated on one worker, so every count runs the same calls per worker.
      n = 20_000
      n *= 2 while run.call(klass, workload, 1, n) < TARGET / 4
      n = (n * TARGET / run.call(klass, workload, 1, n)).ceil
      n /= 4 if quick
      COUNTS.to_h do |count|
        GC.start
        best = Array.new(quick ? 1 : ROUNDS) { run.call(klass, workload, count, n) }.min
        [count, count * n / best]
      end
    end

    def free_cores
      load = File.read("/proc/loadavg").split.first.to_f
      [load, [Etc.nprocessors - load, 0].max]
    rescue SystemCallError
      [nil, Etc.nprocessors]
    end

    def table(rows, interpreter, load, free)
      lines = ["Scaling, #{interpreter}: total calls per second (millions) and speed-up over 1 worker"]
      lines << "cores #{Etc.nprocessors}, load average #{load || '?'} before the run: about #{free.round} free" \
               "#{free < 8 ? ' (fewer than 8: 8 Ractors cannot reach 8x here)' : ''}"
      head = "workload".ljust(24) + "impl".ljust(12) + COUNTS.map { |c| "#{c} worker#{c > 1 ? 's' : ''}".rjust(16) }.join
      lines << head << "-" * head.size
      WORKLOADS.each do |w|
        IMPLS.each do |impl|
          cells = rows.select { |r| r[:workload] == w && r[:impl] == impl }.to_h { |r| [r[:ractors], r[:calls_per_sec]] }
          next if cells.empty?
          one = cells[1]
          line = LABELS[w].ljust(24) + impl.ljust(12)
          line += COUNTS.map { |c| format("%7.2f %6.2fx", cells[c] / 1e6, cells[c].fdiv(one)).rjust(16) }.join
          lines << line
        end
      end
      lines << "Ractors, each with its own object; threads: velquinWrp on as many threads of the main Ractor."
      lines.join("\n")
    end

    def main(argv)
      opts = { quick: false, json: File.join(ROOT, "build", "bench", "scaling.json"), only: WORKLOADS }
      OptionParser.new do |o|
        o.banner = "usage: ruby bench/scaling.rb [options]"
        o.on("--quick", "one round of short runs") { opts[:quick] = true }
        o.on("--json FILE", "where the rows go (default build/bench/scaling.json)") { |v| opts[:json] = v }
        o.on("--only LIST", Array, "workloads: #{WORKLOADS.join(',')}") { |v| opts[:only] = v }
        o.on("--child IMPL,WORKLOAD", Array, "internal: one measurement") { |v| opts[:child] = v }
      end.parse!(argv)
      if opts[:child]
        impl, workload = opts[:child]
        puts JSON.generate(child(impl, workload, opts[:quick]))
        return
      end
      load, free = free_cores
      rows = []
      # Ruby 3.3+ runs Ractors on a pool of RUBY_MAX_CPU native threads (8 by default, and then about
      # 4 run at once here): let every core take part. Ruby 3.1 ignores it.
      max_cpu = ENV.fetch("RUBY_MAX_CPU", Etc.nprocessors.to_s)
      opts[:only].each do |workload|
        IMPLS.each do |impl|
          cmd = [RbConfig.ruby, __FILE__, "--child", "#{impl},#{workload}"]
          cmd << "--quick" if opts[:quick]
          out, err, status = Open3.capture3({ "VELQUIN_LIB_DIR" => LIB_DIR, "RUBY_MAX_CPU" => max_cpu }, *cmd)
          abort "scaling #{impl} #{workload} failed:\n#{err}" unless status.success?
          JSON.parse(out).each do |count, rate|
            rows << { impl: impl, workload: workload, ractors: Integer(count), calls_per_sec: rate.round }
          end
        end
      end
      interpreter = "#{RUBY_DESCRIPTION}, YJIT #{VelquinBench.yjit_enabled? ? 'on' : 'off'}"
      interpreter += ", RUBY_MAX_CPU=#{max_cpu}" if RUBY_VERSION >= "3.3"
      puts table(rows, interpreter, load, free)
      require "fileutils"
      FileUtils.mkdir_p(File.dirname(opts[:json]))
      File.write(opts[:json], JSON.pretty_generate({ interpreter: interpreter, cores: Etc.nprocessors,
                                                     load_average: load, rows: rows }) + "\n")
      puts "rows written to #{opts[:json]}"
    end
  end
end

VelquinBench::Scaling.main(ARGV) if $PROGRAM_NAME == __FILE__
