# What bench.rb and callgrind.rb share: where the libraries are, the compared TestIF variants and the workloads.
require "rbconfig"

module VelquinBench
  ROOT = File.expand_path("../..", __dir__)
  LIB_DIR = File.expand_path(ENV.fetch("VELQUIN_LIB_DIR", File.join(ROOT, "build", "lib")))

  # Column order of every table; "limit" is the reference of the ratios.
  VARIANTS = %w[ours typed limit ffi fiddle ruby].freeze
  LABELS = { "ours" => "ours", "typed" => "ours typed", "limit" => "limit", "ffi" => "ruby-ffi", "fiddle" => "Fiddle",
             "ruby" => "pure Ruby" }.freeze
  # velquinWrp in typed object mode (make build-typed); measured in processes of its own.
  # Only when named: a build-typed/ lying around may be built for another interpreter.
  TYPED_LIB_DIR = ENV.fetch("VELQUIN_TYPED_LIB_DIR", "").then { |dir| dir.empty? ? nil : File.expand_path(dir) }

  # n: calls per timed loop (bench.rb); body runs once per iteration with o the object and k its class.
  # after runs once after the loop, inside the timed region. frozen: the frozen_string_literal setting of the
  # loop's source. args_only measures what the body spends outside the call, for a footnote.
  WORKLOADS = {
    "plus_int" => { label: "plus_int(1, 2)", body: "o.plus_int(1, 2)", n: 200_000, frozen: true },
    "plus_char" => { label: 'plus_char("ab", "cd") frozen', body: 'o.plus_char("ab", "cd")', n: 100_000,
                     frozen: true, literals: true },
    "plus_char_unfrozen" => { label: 'plus_char("ab", "cd") unfrozen', body: 'o.plus_char("ab", "cd")',
                              n: 100_000, frozen: false, literals: true, args_only: 'a = "ab"; b = "cd"' },
    "new" => { label: "TestIF.new + GC", body: "k.new", after: "GC.start", n: 100_000, frozen: true },
    "fail" => { label: 'plus_int("x", 2) rescued', body: 'begin; o.plus_int("x", 2); rescue TypeError; end',
                n: 20_000, frozen: true },
  }.freeze

  module_function

  # The TestIF class of a variant, loading only what it needs.
  def load_variant(name)
    $LOAD_PATH.unshift(LIB_DIR) unless $LOAD_PATH.include?(LIB_DIR)
    case name
    when "ours" then require "velquinWrp"; VelquinWrp::TestIF
    when "typed"
      raise LoadError, "no typed build named (VELQUIN_TYPED_LIB_DIR)" unless TYPED_LIB_DIR
      require File.join(TYPED_LIB_DIR, "velquinWrp.so")
      VelquinWrp::TestIF
    when "limit" then require "velquinLimit"; VelquinLimit::TestIF
    when "ffi" then require_relative "testif_ffi"; FfiTestIF
    when "fiddle" then require_relative "testif_fiddle"; FiddleTestIF
    when "ruby" then require_relative "testif_ruby"; RubyTestIF
    else raise ArgumentError, "unknown variant #{name}"
    end
  end

  # The variants of list that load in this interpreter, and a note for each one that does not. ffi and Fiddle
  # are optional (Fiddle is no longer a default gem from Ruby 3.4 on); ours and the limit are not.
  def usable_variants(list)
    notes = []
    usable = list.select do |v|
      load_variant(v)
      true
    rescue LoadError => e
      abort "#{LABELS[v]} does not load from #{LIB_DIR} (#{e.message}): run make build" if %w[ours limit].include?(v)
      notes << "#{LABELS[v]} skipped: #{e.message}"
      false
    end
    [usable, notes]
  end

  # Source of a module whose run(o, k, n) executes the workload n times, or the empty loop when body is nil.
  # Each variant gets its own module, so no two variants share a call site or its inline cache. The loop is
  # cut into chunks of CHUNK calls: YJIT 3.1 re-enters compiled code only at a method's entry, so one side
  # exit in a single long loop would leave the rest of it in the interpreter and make rounds bimodal.
  CHUNK = 1000

  def loop_source(workload, body)
    <<~RUBY
      # frozen_string_literal: #{workload[:frozen]}
      def self.chunk(o, k, n)
        i = 0
        while i < n
          #{body}
          i += 1
        end
      end

      def self.run(o, k, n)
        done = 0
        while done < n
          m = n - done
          m = #{CHUNK} if m > #{CHUNK}
          chunk(o, k, m)
          done += m
        end
        #{workload[:after]}
        nil
      end

      # The literal the body passes, compiled under the same setting, to prove what the loop claims.
      def self.sample_literal
        "ab"
      end
    RUBY
  end

  def compile_loop(workload, body, name)
    mod = Module.new
    mod.module_eval(loop_source(workload, body), "(#{name})", 1)
    check_literals(workload, mod) if workload[:literals]
    mod
  end

  def check_literals(workload, mod)
    first = mod.sample_literal
    second = mod.sample_literal
    if workload[:frozen]
      raise "#{workload[:label]}: literal is not frozen and shared" unless first.frozen? && first.equal?(second)
    else
      raise "#{workload[:label]}: literal is frozen or shared" if first.frozen? || first.equal?(second)
    end
  end

  # Fails loudly when a variant does not behave like TestIF, so no table compares unlike things.
  def verify(name, klass)
    o = klass.new
    raise "#{name}: plus_int(1, 2) is #{o.plus_int(1, 2).inspect}" unless o.plus_int(1, 2) == 3
    text = o.plus_char("ab".dup, "cd".dup)
    raise "#{name}: plus_char gives #{text.inspect}" unless text == "abcd"
    begin
      o.plus_int("x", 2)
      raise "#{name}: plus_int(\"x\", 2) did not raise"
    rescue TypeError
      nil
    end
    o
  end

  def yjit_enabled?
    defined?(RubyVM::YJIT) && RubyVM::YJIT.respond_to?(:enabled?) && RubyVM::YJIT.enabled? ? true : false
  end

  # Whether `ruby --yjit` gives this interpreter a working YJIT.
  def yjit_available?
    probe = "exit(defined?(RubyVM::YJIT) && RubyVM::YJIT.enabled? ? 0 : 1)"
    system(RbConfig.ruby, "--yjit", "-e", probe, out: File::NULL, err: File::NULL) ? true : false
  end

  def interpreter_line
    "#{RUBY_DESCRIPTION}, YJIT #{yjit_enabled? ? 'on' : 'off'}"
  end

  def median(values)
    sorted = values.sort
    mid = sorted.size / 2
    sorted.size.odd? ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0
  end

  # Rows are workloads, columns the variants; each cell a value and its ratio to the limit's.
  def format_table(title, rows, unit_format)
    width = 17
    lines = [title]
    head = "workload".ljust(32) + VARIANTS.map { |v| LABELS[v].rjust(width) }.join
    lines << head << ("-" * head.size)
    rows.each do |key, values|
      limit = values["limit"]
      cells = VARIANTS.map do |v|
        value = values[v]
        next "n/a".rjust(width) if value.nil?
        ratio = limit && limit.positive? ? format("%.2fx", value / limit) : "-"
        (format(unit_format, value) + " " + ratio.rjust(6)).rjust(width)
      end
      lines << WORKLOADS.fetch(key)[:label].ljust(32) + cells.join
    end
    lines.join("\n")
  end

  # The options of a benchmark that measures in child processes of itself: --quick, --json FILE, and
  # --child ARG, which runs child(ARG) in this process, prints its result as JSON and exits. Returns
  # [quick, json file or nil].
  def bench_options(argv, child_arg)
    require "json"
    require "optparse"
    quick = false
    json = nil
    OptionParser.new do |o|
      o.on("--quick") { quick = true }
      o.on("--json FILE") { |f| json = f }
      o.on("--child #{child_arg}") do |arg|
        puts JSON.dump(yield(arg))
        exit
      end
    end.parse!(argv)
    [quick, json]
  end

  # The parsed JSON a child run of script (--child arg) printed; aborts with its stderr when it fails.
  def child_result(script, arg, env = {})
    require "json"
    require "open3"
    out, err, status = Open3.capture3(env, RbConfig.ruby, script, "--child", arg)
    abort "#{File.basename(script)}: #{arg}: #{err}" unless status.success?
    JSON.parse(out)
  end
end
