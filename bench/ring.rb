# frozen_string_literal: true

# Per-call costs against the size of the runtime ring: velquinWrp and the cross-module test module, with
# bench/ringload's generated modules joined in steps (1, 4, 16 and 64 modules of 1000 types), in each
# object mode. A table per mode, with the growth exponent of each cost from the smallest ring to the
# largest (0: flat, 1: linear in the records) and the largest against 16 modules.
#
#   ruby bench/ring.rb [--quick] [--json FILE] LIB_DIR[=LABEL] ...
#
# Each LIB_DIR (a build's lib/, with velquinWrp.so, velquinCross.so and velquinRingLoad.so) is measured
# in a child process of its own. A cost is the best of ROUNDS timings of a loop that runs about TARGET
# seconds.
require "json"
require "rbconfig"
require_relative "support/common"

module VelquinBench
  module Ring
    STEPS = [1, 4, 16, 64].freeze
    TYPES = 1000
    TARGET = 0.05
    ROUNDS = 3
    PTR_DISOWN = 1
    # The figures of the code before the index, 3.1, at 64 modules of 1000 types (untyped, typed build).
    BEFORE = {
      "tracked lookup" => [178_000, nil], "refusing another module's wrapper" => [204_000, nil],
      "refusing a plain data object" => [593_000, nil], "PTR_DISOWN of another module's wrapper" => [4_300_000, nil],
      "wrapping distinct types" => [1300, 108_000], "another module's char pointer" => [nil, 312],
      "plus_int(1, 2)" => [nil, nil], "lookup by mangled name" => [nil, nil],
      "PTR_DISOWN, net of the lookup" => [nil, nil]
    }.freeze

    # A cost beyond the by-name lookup that the call makes first: both find the same name. (Wrapping
    # distinct types finds a different name each time, whose misses no single lookup row shows.)
    NET = { "PTR_DISOWN, net of the lookup" => "PTR_DISOWN of another module's wrapper" }.freeze

    module_function

    # Seconds per call of the block, the best of ROUNDS.
    def per_call(quick)
      n = 1
      loop do
        t = Process.clock_gettime(Process::CLOCK_MONOTONIC)
        n.times { yield }
        break if Process.clock_gettime(Process::CLOCK_MONOTONIC) - t > (quick ? TARGET / 5 : TARGET) / 4

        n *= 4
      end
      (quick ? 1 : ROUNDS).times.map do
        t = Process.clock_gettime(Process::CLOCK_MONOTONIC)
        n.times { yield }
        (Process.clock_gettime(Process::CLOCK_MONOTONIC) - t) / n
      end.min
    end

    # Runs a call that must raise TypeError.
    def refused
      yield
      raise "not refused"
    rescue TypeError
      nil
    end

    # The measured calls, each a lambda over the state after a step.
    def workloads(state)
      t = state[:testif]
      cross = VelquinCross
      names = state[:names]
      i = 0
      {
        "plus_int(1, 2)" => -> { t.plus_int(1, 2) },
        "tracked lookup" => -> { cross.widget(6) },
        "lookup by mangled name" => -> { cross.unwrap(nil, state[:wrapper_type], 0) },
        "refusing another module's wrapper" => -> { refused { t.plus_char(state[:wrapper], "x") } },
        "refusing a plain data object" => -> { refused { t.plus_char(state[:plain], "x") } },
        "PTR_DISOWN of another module's wrapper" => -> { cross.unwrap(state[:wrapper], state[:wrapper_type], PTR_DISOWN) },
        "wrapping distinct types" => lambda {
          cross.wrap(state[:widget_address], names[i % names.size], 0)
          i += 1
        },
        "another module's char pointer" => -> { t.plus_char(state[:char_pointer], "x") },
      }
    end

    # The child: grows the ring step by step and measures every workload at each.
    def child(lib_dir, quick)
      $LOAD_PATH.unshift(lib_dir)
      require "velquinWrp"
      require "velquinCross"
      require "velquinRingLoad"
      widget = VelquinCross.widget(6)
      state = {
        testif: VelquinWrp::TestIF.new, widget: widget,
        widget_address: VelquinCross.unwrap(widget, nil, 0)[1], plain: VelquinRingLoad.plain,
        char_pointer: VelquinCross.char_pointer("ab")
      }
      joined = 0
      steps = quick ? [1, 16, 64] : STEPS
      rows = steps.map do |modules|
        joined = VelquinRingLoad.join(modules - joined, TYPES)
        state[:wrapper] = VelquinRingLoad.wrapper(0)
        state[:wrapper_type] = VelquinRingLoad.type_names(0).first
        state[:names] = (0...joined).flat_map { |m| VelquinRingLoad.type_names(m) }
        costs = workloads(state).transform_values { |call| per_call(quick, &call) * 1e9 }
        NET.each { |net, gross| costs[net] = [costs[gross] - costs["lookup by mangled name"], 1.0].max }
        { "modules" => modules, "records" => modules * TYPES, "costs" => costs }
      end
      { "typed" => VelquinCross.typed?, "ruby" => RUBY_VERSION, "rows" => rows, "inspector" => inspector(quick) }
    end

    INSPECTOR_LINKS = 10_000

    # The ring inspector's three texts at the largest ring, then with a cast list of INSPECTOR_LINKS more.
    def inspector(quick)
      require "velquinWrp/ring"
      time = lambda do
        %w[check report dot].to_h { |m| [m, per_call(quick) { VelquinWrpRing.public_send(m) } * 1e9] }
      end
      plain = time.call
      VelquinRingLoad.join(1, INSPECTOR_LINKS)
      VelquinRingLoad.accept_as_char(VelquinRingLoad.join(0, 1) - 1, INSPECTOR_LINKS)
      { "plain" => plain, "long" => time.call }
    end

    def inspector_table(result)
      rows = result["rows"]
      records = rows.last["records"]
      lines = ["ring inspector | #{records} types | #{records + INSPECTOR_LINKS} types, #{INSPECTOR_LINKS} links in one list",
               "--- | --- | ---"]
      result["inspector"]["plain"].each_key do |m|
        lines << "VelquinWrpRing.#{m} | #{format_ns(result['inspector']['plain'][m])} | " \
                 "#{format_ns(result['inspector']['long'][m])}"
      end
      lines.join("\n")
    end

    def format_ns(ns)
      return "-" if ns.nil?
      return format("%.0f ns", ns) if ns < 10_000
      return format("%.1f µs", ns / 1000) if ns < 10_000_000

      format("%.1f ms", ns / 1e6)
    end

    def table(result, label)
      rows = result["rows"]
      mode = result["typed"] ? 1 : 0
      first = rows.first
      last = rows.last
      sixteen = rows.find { |r| r["modules"] == 16 }
      head = ["cost (#{label}, Ruby #{result['ruby']})", *rows.map { |r| "#{r['modules']}×#{TYPES}" },
              "exponent", "64 vs 16", "before, 64×#{TYPES}"]
      lines = [head.join(" | "), head.map { "---" }.join(" | ")]
      first["costs"].each_key do |name|
        a = first["costs"][name]
        b = last["costs"][name]
        exponent = Math.log(b / a) / Math.log(last["records"].to_f / first["records"])
        ratio = sixteen ? format("%.2f×", b / sixteen["costs"][name]) : "-"
        cells = [name, *rows.map { |r| format_ns(r["costs"][name]) }, format("%.2f", exponent), ratio,
                 format_ns(BEFORE.fetch(name)[mode])]
        lines << cells.join(" | ")
      end
      lines.join("\n")
    end

    def main(argv)
      quick, json = VelquinBench.bench_options(argv, "DIR") { |dir| child(dir, ENV["VELQUIN_RING_QUICK"] == "1") }
      abort "usage: ruby bench/ring.rb [--quick] [--json FILE] LIB_DIR[=LABEL] ..." if argv.empty?
      results = argv.map do |arg|
        dir, label = arg.split("=", 2)
        env = { "VELQUIN_RING_QUICK" => quick ? "1" : "0" }
        result = VelquinBench.child_result(__FILE__, File.expand_path(dir), env)
        label ||= result["typed"] ? "typed" : "untyped"
        puts table(result, label), "", inspector_table(result), ""
        result.merge("label" => label)
      end
      File.write(json, JSON.pretty_generate(results)) if json
    end
  end
end

VelquinBench::Ring.main(ARGV) if $PROGRAM_NAME == __FILE__
