# frozen_string_literal: true

# TestIF.new while N objects stay live, for N = 10^3 .. 10^7: velquinWrp, the limit, and the limit with the
# convention's tag (VelquinLimit::TaggedTestIF, whose wrappers carry "@__swigtype__" as ours do), with the
# memory a live object takes (resident-set growth over N) and the major collections of the run.
#
#   ruby bench/heap.rb [--quick] [--json FILE]
#
# One child process per variant and N: it makes N objects, collects, then times CALLS more TestIF.new
# whose objects are dropped at once, so the collector works against a heap of N live wrappers; a cost is
# the best of ROUNDS thirds of them.
require "json"
require "rbconfig"
require_relative "support/common"

module VelquinBench
  module Heap
    SIZES = [1000, 10_000, 100_000, 1_000_000, 10_000_000].freeze
    QUICK_SIZES = [1000, 100_000, 1_000_000].freeze
    CALLS = 300_000
    ROUNDS = 3
    VARIANTS = { "ours" => "velquinWrp", "limit+tag" => "limit with the tag", "limit" => "limit" }.freeze

    module_function

    def rss = File.read("/proc/self/status")[/VmRSS:\s+(\d+)/, 1].to_i * 1024

    # Nanoseconds per TestIF.new over calls of them.
    def time_new(klass, calls)
      t = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      i = 0
      while i < calls
        klass.new
        i += 1
      end
      (Process.clock_gettime(Process::CLOCK_MONOTONIC) - t) / calls * 1e9
    end

    def child(variant, n)
      $LOAD_PATH.unshift(VelquinBench::LIB_DIR)
      require "velquinWrp"
      require "velquinLimit"
      klass = { "ours" => VelquinWrp::TestIF, "limit" => VelquinLimit::TestIF,
                "limit+tag" => VelquinLimit::TaggedTestIF }.fetch(variant)
      GC.start
      before = rss
      live = Array.new(n) { klass.new }
      GC.start
      bytes = (rss - before).to_f / n
      majors = GC.stat(:major_gc_count)
      ns = Array.new(ROUNDS) { time_new(klass, CALLS / ROUNDS) }.min
      { "ns" => ns, "bytes" => bytes, "majors" => GC.stat(:major_gc_count) - majors, "live" => live.size }
    end

    def main(argv)
      quick, json = VelquinBench.bench_options(argv, "VARIANT,N") do |arg|
        variant, n = arg.split(",")
        child(variant, Integer(n))
      end
      sizes = quick ? QUICK_SIZES : SIZES
      results = sizes.to_h do |n|
        [n, VARIANTS.keys.to_h { |variant| [variant, VelquinBench.child_result(__FILE__, "#{variant},#{n}")] }]
      end
      puts "TestIF.new with N objects live, Ruby #{RUBY_VERSION} (x: ours against limit+tag)"
      puts "N | ours | limit+tag | limit | x time | ours B/object | limit+tag B/object | limit B/object | x memory | " \
           "major GCs (ours, limit+tag, limit)"
      puts "--- | " * 9 + "---"
      results.each do |n, r|
        o, t, l = r.values_at("ours", "limit+tag", "limit")
        puts [n, *[o, t, l].map { |v| format("%.0f ns", v["ns"]) }, format("%.2f", o["ns"] / t["ns"]),
              *[o, t, l].map { |v| format("%.0f", v["bytes"]) }, format("%.2f", o["bytes"] / t["bytes"]),
              [o, t, l].map { |v| v["majors"] }.join(", ")].join(" | ")
      end
      File.write(json, JSON.pretty_generate(results)) if json
    end
  end
end

VelquinBench::Heap.main(ARGV) if $PROGRAM_NAME == __FILE__
