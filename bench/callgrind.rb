# Instructions per call under valgrind's callgrind, for every variant and workload, and per-function profiles.
#
#   ruby bench/callgrind.rb [--quick] [--only WORKLOAD,...] [--variants LIST] [--jobs N]
#   ruby bench/callgrind.rb --profile WORKLOAD[,...] [--variants ours,limit] [--top K] [--annotate] [--keep DIR]
#
# Callgrind counts only windows around the timed loops: it zeroes its counters when getppid is entered
# (Process.ppid just before a loop) and dumps them when getpgid is (Process.getpgid just after), so start-up
# and loading, which vary from run to run with address-space layout, stay out. One process per variant and
# workload runs a window of N1 calls, then one of N2: per call is ((I2 - I1) - (E2 - E1)) / (N2 - N1), E being
# the same for an empty loop, so the windows' fixed costs and the loop's own instructions cancel out.
# --profile takes the same difference per function (self and inclusive).
require "etc"
require "json"
require "open3"
require "optparse"
require "tmpdir"
require_relative "support/common"

module VelquinBench
  module Callgrind
    # Wide enough that the minor collections of the allocating workloads amortize over many calls.
    N1 = 5000
    N2 = 55_000
    QUICK_N2 = 10_000
    CALLGRIND = %w[valgrind --tool=callgrind --dump-line=no --zero-before=getppid --dump-before=getpgid].freeze

    module_function

    # The measured program: one variant, one workload, a window of each loop length.
    def child(variant, key, lengths)
      workload = WORKLOADS.fetch(key)
      if variant == "empty"
        o = klass = nil
        body = nil
      else
        klass = VelquinBench.load_variant(variant)
        o = VelquinBench.verify(variant, klass)
        body = workload[:body]
      end
      mod = VelquinBench.compile_loop(workload, body, "callgrind #{variant} #{key}")
      # Lazy state of every layer (method caches, the runtime's first-use lookups) is filled before the window.
      2.times { mod.run(o, klass, 50) }
      lengths.each do |n|
        Process.ppid
        mod.run(o, klass, n)
        Process.getpgid(0)
      end
    end

    # Runs the child under callgrind; returns the windows' out files, in the order of lengths.
    def run_one(dir, variant, key, lengths)
      out = File.join(dir, "#{variant}.#{key}.out")
      cmd = CALLGRIND + ["--callgrind-out-file=#{out}", RbConfig.ruby, __FILE__, "--child", variant, key,
                         *lengths.map(&:to_s)]
      _, err, status = Open3.capture3({ "VELQUIN_LIB_DIR" => LIB_DIR }, *cmd)
      windows = lengths.each_index.map { |i| "#{out}.#{i + 1}" }
      unless status.success? && windows.all? { |w| File.exist?(w) }
        raise "callgrind #{variant} #{key} failed:\n#{err}"
      end
      windows
    end

    # The part's "summary:" (its "totals:" can count the calls of frames still open at the dump twice).
    def total_instructions(file)
      line = File.foreach(file).find { |l| l.start_with?("summary:") } or raise "no summary in #{file}"
      Integer(line.split[1])
    end

    # Runs the jobs ([variant, workload]) on a pool of threads; returns {job => [out file per length]}.
    def run_all(dir, jobs, threads, lengths)
      queue = Queue.new
      jobs.each { |j| queue << j }
      results = {}
      lock = Mutex.new
      errors = []
      Array.new([threads, jobs.size].min) do
        Thread.new do
          while (job = (queue.pop(true) rescue nil))
            begin
              file = run_one(dir, *job, lengths)
              lock.synchronize { results[job] = file }
            rescue StandardError => e
              lock.synchronize { errors << e }
            end
          end
        end
      end.each(&:join)
      raise errors.first unless errors.empty?
      results
    end

    def counts(opts)
      n2 = opts[:quick] ? QUICK_N2 : N2
      names = opts[:variants] + ["empty"]
      jobs = opts[:only].product(names).map { |key, v| [v, key] }
      Dir.mktmpdir("velquin-callgrind") do |dir|
        files = run_all(dir, jobs, opts[:jobs], [N1, n2])
        growth = lambda do |v, key|
          low, high = files.fetch([v, key]).map { |f| total_instructions(f) }
          high - low
        end
        rows = opts[:only].to_h do |key|
          empty = growth.("empty", key)
          [key, opts[:variants].to_h { |v| [v, (growth.(v, key) - empty).fdiv(n2 - N1)] }]
        end
        title = "Callgrind, interpreter: instructions per call, (I(#{n2}) - I(#{N1})) / #{n2 - N1} minus the " \
                "empty loop; x = ratio to the limit"
        puts VelquinBench.format_table(title, rows, "%8.0f")
        puts "interpreter: #{RUBY_DESCRIPTION}; libraries: #{LIB_DIR}#{opts[:quick] ? '; QUICK run, numbers are rough' : ''}"
        File.write(opts[:json], JSON.pretty_generate(rows)) if opts[:json]
      end
    end

    # {"function  [object]" => [self, inclusive]} read from a callgrind out file. Recursion levels ('2) are one
    # function. Self is the cost lines under a function; inclusive adds the cost of its calls to other functions
    # (for the interpreter's own mutually recursive frames it means little). callgrind_annotate is not used:
    # it mis-attributes windowed (--dump-before) files.
    def function_costs(file)
      names = { "ob" => {}, "fl" => {}, "fn" => {} }
      kind_of = { "ob" => "ob", "cob" => "ob", "fl" => "fl", "fi" => "fl", "fe" => "fl", "cfi" => "fl",
                  "cfl" => "fl", "fn" => "fn", "cfn" => "fn" }
      resolve = lambda do |key, value|
        table = names[kind_of[key]]
        if (m = value.match(/\A\((\d+)\)(?: (.*))?\z/))
          m[2] ? (table[m[1]] = m[2]) : table.fetch(m[1])
        else
          value
        end
      end
      self_cost = Hash.new(0)
      call_cost = Hash.new(0)
      object = callee_object = nil
      function = callee = nil
      pending_call = false
      File.foreach(file) do |line|
        line = line.chomp
        if (m = line.match(/\A(ob|cob|fl|fi|fe|cfi|cfl|fn|cfn)=(.*)\z/))
          value = resolve.call(m[1], m[2])
          case m[1]
          when "ob" then object = callee_object = value
          when "cob" then callee_object = value
          when "fn"
            function = "#{value.sub(/'\d+\z/, '')}  [#{File.basename(object.to_s)}]"
            callee_object = object
          when "cfn" then callee = "#{value.sub(/'\d+\z/, '')}  [#{File.basename(callee_object.to_s)}]"
          end
        elsif line.start_with?("calls=")
          pending_call = true
        elsif line.match?(/\A(?:[+-]?\d+|\*)\s/) && function
          cost = line.split[1].to_i
          if pending_call
            call_cost[function] += cost unless callee == function
            pending_call = false
            callee_object = object
          else
            self_cost[function] += cost
          end
        end
      end
      (self_cost.keys | call_cost.keys).to_h { |fn| [fn, [self_cost[fn], self_cost[fn] + call_cost[fn]]] }
    end

    # callgrind_annotate's own listings of one whole run (start-up included: it misreads windowed files).
    def annotate(dir, variant, key, n, top)
      out = File.join(dir, "#{variant}.#{key}.whole.out")
      cmd = %w[valgrind --tool=callgrind --dump-line=no] +
            ["--callgrind-out-file=#{out}", RbConfig.ruby, __FILE__, "--child", variant, key, n.to_s]
      _, err, status = Open3.capture3({ "VELQUIN_LIB_DIR" => LIB_DIR }, *cmd)
      raise "callgrind #{variant} #{key} failed:\n#{err}" unless status.success?
      puts "--- callgrind_annotate of #{out}, a whole run of #{n} calls (self, then inclusive)"
      %w[no yes].each do |inclusive|
        listing, = Open3.capture2("callgrind_annotate", "--auto=no", "--inclusive=#{inclusive}", out)
        puts listing.lines.drop_while { |l| !l.include?("file:function") }.first(top + 2).join
      end
    end

    # Where ours spends more (or less) than the limit: self instructions per call, function by function.
    def print_difference(key, by_variant, top)
      ours = by_variant["ours"].to_h { |fn, s, _| [fn, s] }
      limit = by_variant["limit"].to_h { |fn, s, _| [fn, s] }
      diff = (ours.keys | limit.keys).map { |fn| [fn, ours.fetch(fn, 0.0) - limit.fetch(fn, 0.0)] }
      shown = diff.reject { |_, d| d.abs < 0.5 }.sort_by { |_, d| -d.abs }.first(top)
      puts
      puts format("ours - limit / %s: %+.0f self instructions per call; largest differences", WORKLOADS[key][:label],
                  diff.sum { |_, d| d })
      puts format("%10s  %s", "ours-limit", "function")
      shown.each { |fn, d| puts format("%+10.1f  %s", d, fn) }
    end

    def profile(opts)
      n2 = N2
      keep = opts[:keep]
      FileUtils.mkdir_p(keep) if keep
      body = lambda do |dir|
        jobs = opts[:only].product(opts[:variants]).map { |key, v| [v, key] }
        files = run_all(dir, jobs, opts[:jobs], [N1, n2])
        opts[:only].each do |key|
          by_variant = {}
          opts[:variants].each do |v|
            low_file, high_file = files.fetch([v, key])
            low = function_costs(low_file)
            high = function_costs(high_file)
            per_call = (low.keys | high.keys).map do |fn|
              s = (high.fetch(fn, [0, 0])[0] - low.fetch(fn, [0, 0])[0]).fdiv(n2 - N1)
              i = (high.fetch(fn, [0, 0])[1] - low.fetch(fn, [0, 0])[1]).fdiv(n2 - N1)
              [fn, s, i]
            end
            by_variant[v] = per_call
            total = (total_instructions(high_file) - total_instructions(low_file)).fdiv(n2 - N1)
            puts
            puts "#{LABELS[v]} / #{WORKLOADS[key][:label]}: #{total.round} instructions per loop iteration " \
                 "(loop included); top functions by self instructions per call"
            puts format("%10s %10s  %s", "self", "inclusive", "function")
            per_call.sort_by { |_, s, _| -s }.first(opts[:top]).each do |fn, s, i|
              puts format("%10.1f %10.1f  %s", s, i, fn)
            end
            annotate(dir, v, key, n2, opts[:top]) if opts[:annotate]
          end
          print_difference(key, by_variant, opts[:top]) if by_variant.key?("ours") && by_variant.key?("limit")
        end
        puts
        puts "Static functions of Debian's stripped libruby show as addresses; the same address is the same " \
             "function in every profile of this run."
        puts "callgrind out files kept in #{dir}" if keep
      end
      keep ? body.call(keep) : Dir.mktmpdir("velquin-profile", &body)
    end

    def parse(argv)
      opts = { quick: false, only: WORKLOADS.keys, variants: VARIANTS, jobs: Etc.nprocessors, profile: false,
               top: 20, annotate: false, keep: nil, json: nil }
      variants_given = false
      OptionParser.new do |o|
        o.banner = "usage: ruby bench/callgrind.rb [options]"
        o.on("--quick", "smoke run: N2 = #{QUICK_N2}") { opts[:quick] = true }
        o.on("--only LIST", Array, "workloads: #{WORKLOADS.keys.join(',')}") { |v| opts[:only] = v }
        o.on("--variants LIST", Array, "variants: #{VARIANTS.join(',')}") do |v|
          variants_given = true
          opts[:variants] = v.sort_by { |x| VARIANTS.index(x) || abort("unknown variant #{x}") }
        end
        o.on("--jobs N", Integer, "parallel valgrind runs (default: processors)") { |v| opts[:jobs] = v }
        o.on("--profile LIST", Array, "per-function profile of these workloads (default variants ours,limit)") do |v|
          opts[:profile] = true
          opts[:only] = v
        end
        o.on("--top K", Integer, "functions shown per profile (default 20)") { |v| opts[:top] = v }
        o.on("--annotate", "with --profile: also print callgrind_annotate's own self and inclusive lists") do
          opts[:annotate] = true
        end
        o.on("--keep DIR", "with --profile: keep the callgrind out files in DIR") { |v| opts[:keep] = v }
        o.on("--json FILE", "also write the counts as JSON") { |v| opts[:json] = v }
        o.on("--child VARIANT KEY N...", "internal: the measured program") { |v| opts[:child] = v }
      end.parse!(argv)
      unknown = opts[:only] - WORKLOADS.keys
      abort "unknown workload(s): #{unknown.join(', ')}" unless unknown.empty?
      opts[:variants] |= ["limit"] unless opts[:profile]
      opts[:variants] = %w[ours limit] if opts[:profile] && !variants_given
      opts[:variants] = opts[:variants].sort_by { |x| VARIANTS.index(x) }
      opts
    end

    def main(argv)
      opts = parse(argv)
      return child(opts[:child], argv.fetch(0), argv.drop(1).map { |n| Integer(n) }) if opts[:child]

      abort "valgrind not found: install Debian's valgrind" unless system("valgrind --version", out: File::NULL)
      require "fileutils"
      opts[:variants], notes = VelquinBench.usable_variants(opts[:variants])
      opts[:profile] ? profile(opts) : counts(opts)
      notes.each { |n| puts n }
    end
  end
end

VelquinBench::Callgrind.main(ARGV) if $PROGRAM_NAME == __FILE__
