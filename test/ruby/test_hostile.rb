# Plain Ruby code set on breaking the extension: each case ends in a clean exception or a sound
# result, never in a crash, a hang, memory read after it was freed or a String with a broken encoding.
require_relative "helper"
require "json"

class HostileTest < Minitest::Test
  include VelquinTest

  # A watchdog, not a measure: a child still running after this is stuck (a broken ring walked for
  # ever ignores SIGTERM), not slow.
  CHILD_LIMIT = 240

  # Runs code in a fresh interpreter with warnings on, killed if it hangs; returns [stdout, stderr, success].
  def run_guarded(code, env = {})
    Open3.popen3(env, RUBY, "-w", "-E", "UTF-8", "-I", LIB_DIR, "-e", code) do |stdin, stdout, stderr, waiter|
      stdin.close
      out = Thread.new { stdout.read }
      err = Thread.new { stderr.read }
      unless waiter.join(CHILD_LIMIT)
        Process.kill(:KILL, waiter.pid)
        waiter.join
        flunk "child still running after #{CHILD_LIMIT} s, killed:\n#{code}"
      end
      [out.value, err.value, waiter.value.success?]
    end
  end

  # The JSON the child printed last; it must succeed, and print nothing else unless quiet is false.
  def child_json(code, env: {}, quiet: true)
    out, err, ok = run_guarded("# encoding: utf-8\nrequire 'json'\n#{code}", env)
    assert ok, "child failed:\n#{err}"
    assert_equal "", err, "child warned" if quiet
    JSON.parse(out.lines.last)
  end

  # Child-side: Encoding.default_external= without its warning.
  SET_EXTERNAL = <<~'RUBY'
    def set_external(name)
      verbose, $VERBOSE = $VERBOSE, nil
      Encoding.default_external = name
    ensure
      $VERBOSE = verbose
    end
  RUBY

  # Under ASan a refused allocation must come back as null, as it does from malloc.
  def may_return_null_env
    options = ENV["ASAN_OPTIONS"]
    options ? { "ASAN_OPTIONS" => "#{options}:allocator_may_return_null=1" } : {}
  end

  # --- Results longer than 2**31 - 1 bytes --------------------------------------------------------

  # The text is one mapped chunk repeated, so it costs no memory; the String copy would cost 2 GiB,
  # which an address-space limit refuses. A copy is attempted (nothing points into library memory),
  # and its failure is a NoMemoryError. make soak runs the same with the memory, through plus_char.
  def test_a_result_beyond_2_gib_is_copied_into_a_string
    r = child_json(<<~RUBY, env: may_return_null_env, quiet: !SANITIZED)
      require "velquinCross"
      text = VelquinCross.long_text(2**31 + 5)
      size = File.read("/proc/self/status")[/^VmSize:\\s+(\\d+)/, 1].to_i * 1024
      Process.setrlimit(:AS, size + 512 * 2**20, Process::RLIM_INFINITY)
      # qemu's user-mode emulator accepts the limit but keeps it from its own address space.
      limited = Process.getrlimit(:AS).first == size + 512 * 2**20
      outcome = begin
        VelquinCross.text_value(text).class.name
      rescue NoMemoryError => e
        e.class.name
      end
      Process.setrlimit(:AS, Process::RLIM_INFINITY)
      GC.start
      small = VelquinCross.text_value(VelquinCross.char_pointer("abc"))
      puts JSON.dump(limited: limited, outcome: outcome, small: [small.class.name, small])
    RUBY
    skip "the address-space limit does not take here (as under emulation)" unless r["limited"]
    assert_equal "NoMemoryError", r["outcome"], "a long text must be copied, not handed out as a pointer"
    assert_equal %w[String abc], r["small"]
  end

  # --- Pointer classes -----------------------------------------------------------------------------

  def test_wrapping_refuses_a_pointer_class_constant_that_is_no_pointer_class
    r = child_json(<<~RUBY)
      require "velquinWrp"
      require "velquinCross"
      original = SWIG::TYPE_p_char
      def put(value)
        SWIG.send(:remove_const, :TYPE_p_char) if SWIG.const_defined?(:TYPE_p_char, false)
        SWIG.const_set(:TYPE_p_char, value) unless value.nil?
      end
      def wrap_outcome
        p = VelquinCross.char_pointer("abc")
        p << "y" * 100 if p.respond_to?(:<<)
        [p.class.equal?(SWIG.const_get(:TYPE_p_char)), VelquinWrp::TestIF.new.plus_char(p, "!")]
      rescue TypeError, NameError => e
        [e.class.name, e.message]
      end
      impostors = {
        "String" => String, "Integer" => 5, "module" => Module.new, "class" => Class.new,
        "SWIG::Pointer" => SWIG::Pointer, "pointer object's singleton class" => VelquinCross.char_pointer("s").singleton_class,
        "pointer class's singleton class" => original.singleton_class,
      }
      refused = impostors.to_h do |name, impostor|
        put(impostor)
        [name, wrap_outcome]
      end
      put(Class.new(original))
      subclass = wrap_outcome
      put(nil)
      missing = wrap_outcome
      put(original)
      restored = wrap_outcome
      GC.start
      puts JSON.dump(refused: refused, subclass: subclass, missing: missing, restored: restored)
    RUBY
    r["refused"].each do |name, (klass, message)|
      assert_equal "TypeError", klass, name
      assert_match(/\ASWIG::TYPE_p_char is .+, not a subclass of SWIG::Pointer\z/, message, name)
    end
    assert_match(/\ASWIG::TYPE_p_char is String, not a subclass/, r["refused"]["String"][1])
    assert_equal [true, "abc!"], r["subclass"], "a subclass of the pointer class is a pointer class"
    assert_equal "NameError", r["missing"][0]
    assert_equal [true, "abc!"], r["restored"]
  end

  # --- A require retried after a failed load --------------------------------------------------------

  # The anchor's class, SWIG's, and those of the loaded extension's types and classes.
  def classes_made_at_load
    ["swig_runtime_data", "SWIG::Pointer", *pointer_class_names.map { |name| "SWIG::#{name}" },
     *bound_class_names.map { |name| "VelquinWrp::#{name}" }]
  end

  # An inherited hook that runs action the first time a class of that name is made.
  def inherited_hook(name, action)
    <<~RUBY
      $fired = false
      def Object.inherited(klass)
        super
        return if $fired || klass.name != #{name.dump}
        $fired = true
        #{action}
      end
    RUBY
  end

  def test_require_retried_after_a_failed_load_loads_fully
    cases = { "anchor holding 5" => ["$swig_runtime_data_type_pointer4 = 5", "TypeError",
                                     "$swig_runtime_data_type_pointer4 = nil"] }
    classes_made_at_load.each do |name|
      cases["inherited hook raising for #{name}"] = [inherited_hook(name, "raise IOError, 'once'"), "IOError", ""]
      cases["Timeout in the inherited hook for #{name}"] = [inherited_hook(name, "sleep"), "Timeout::Error", ""]
    end
    cases.each do |label, (setup, error, between)|
      r = child_json(<<~RUBY)
        require "timeout"
        #{setup}
        first = begin
          Timeout.timeout(#{0.5 * TIME_SCALE}) { require "velquinWrp" }
          "loaded"
        rescue StandardError => e
          e.class.name
        end
        #{between}
        require "velquinWrp"
        t = VelquinWrp::TestIF.new
        require "velquinCross"
        require "velquinWrp/ring"
        GC.start
        puts JSON.dump(first: first, sums: [t.plus_int(2, 3), t.plus_char("ab", "cd"),
                                            t.plus_char(VelquinCross.char_pointer("x"), "y")],
                       anchor: $swig_runtime_data_type_pointer4.class.name,
                       classes: #{pointer_class_names.inspect}.map { |c| SWIG.const_get(c).superclass.name },
                       no_new: [SWIG::Pointer, SWIG::TYPE_p_char].none? { |k| k.respond_to?(:new) },
                       allocator: VelquinWrp::TestIF.allocate.class.name, problems: VelquinWrpRing.check)
      RUBY
      assert_equal error, r["first"], label
      assert_equal [5, "abcd", "xy"], r["sums"], label
      assert_equal "swig_runtime_data", r["anchor"], label
      assert_equal ["SWIG::Pointer"] * pointer_class_names.size, r["classes"], label
      assert r["no_new"], label
      assert_equal "VelquinWrp::TestIF", r["allocator"], label
      assert_equal [], r["problems"], label
    end
  end

  # --- Wide default external encodings --------------------------------------------------------------

  # Long enough that the result lives in its own heap block on every Ruby (not in a GC slot), where a
  # terminator written past it is a heap overflow.
  def test_results_get_the_terminator_their_encoding_needs
    r = child_json(<<~RUBY)
      require "velquinWrp"
      require "fiddle"
      #{SET_EXTERNAL}
      t = VelquinWrp::TestIF.new
      names = %w[UTF-32LE UTF-32BE UTF-16LE UTF-16BE UTF-16 UTF-32 UTF-8 ISO-8859-1 ASCII-8BIT US-ASCII
                 EUC-JP Windows-31J ISO-2022-JP]
      results = names.to_h do |name|
        set_external(name)
        s = t.plus_char("abcd" * 500, "efgh" * 500)
        # A C-string use writes the terminator of the String's encoding.
        begin
          Fiddle::Handle::DEFAULT.sym(s)
        rescue Fiddle::DLError, ArgumentError
        end
        [name, [s.encoding.name, s.b == ("abcd" * 500 + "efgh" * 500).b, (s.dup << s).bytesize]]
      end
      GC.start
      puts JSON.dump(results)
    RUBY
    r.each do |name, (encoding, bytes, doubled)|
      assert_equal name, encoding
      assert bytes, "#{name}: bytes kept"
      assert_equal 8000, doubled, name
    end
  end

  # --- Loading into a broken ring --------------------------------------------------------------------

  BROKEN_RING = "cannot join the broken runtime ring in $swig_runtime_data_type_pointer4: "

  def test_loading_into_a_broken_ring_fails_with_what_is_wrong
    { "open" => /\Amodule 0x\h+: next is null, the ring is not closed\z/,
      "loop" => /\Amodule 0x\h+: next is module 0x\h+ again, the ring never returns to 0x\h+\z/,
      "endless" => /\Athe ring does not close within 10000 modules\z/ }.each do |shape, problem|
      r = child_json(<<~RUBY)
        require "velquinRingFixture"
        VelquinRingFixture.publish(#{shape.dump})
        tries = Array.new(2) do
          require "velquinWrp"
          "loaded"
        rescue TypeError => e
          e.message
        end
        require "velquinWrp/ring"
        puts JSON.dump(tries: tries, inspector: VelquinWrpRing.check)
      RUBY
      first, second = r["tries"]
      assert first.start_with?(BROKEN_RING), "#{shape}: #{first}"
      assert_match problem, first.delete_prefix(BROKEN_RING), shape
      assert_equal first, second, "#{shape}: the retry is refused alike"
      assert_equal [first.delete_prefix(BROKEN_RING)], r["inspector"], "#{shape}: the inspector's words"
    end
  end

  # --- Argument errors ---------------------------------------------------------------------------------

  # Child-side: the message as bytes, with the inspection's encoding when it is valid there, else binary.
  EXPECTED_MESSAGE = <<~'RUBY'
    def expected_message(value, class_name = value.class.name)
      inspected = value.inspect
      shown = inspected.b
      shown = shown.byteslice(0, 30) + "..." if shown.bytesize > 30
      text = "Expected argument 1 of type int, but got ".b + class_name.b + " " + shown +
             "\n\tin SWIG method 'plus_int'"
      text.force_encoding(inspected.encoding) if inspected.encoding.ascii_compatible?
      text.force_encoding(Encoding::BINARY) unless text.valid_encoding?
      text
    end

    def message_of(value)
      VelquinWrp::TestIF.new.plus_int(value, 1)
    rescue TypeError => e
      e.message
    end
  RUBY

  def test_argument_error_messages_are_valid_in_their_encoding
    r = child_json(<<~RUBY)
      require "velquinWrp"
      #{EXPECTED_MESSAGE}
      class Ünicode
        def inspect = "plain".encode("US-ASCII")
      end
      class Wide
        def inspect = "wide".encode("UTF-16LE")
      end
      values = {
        "cut inside a character" => "é" * 20, "whole characters" => "é" * 10,
        "EUC-JP cut inside a character" => "日本語の文字列です".encode("EUC-JP"),
        "invalid bytes" => "\\xff\\xfe" * 20, "Symbol" => :"é\#{"é" * 20}",
        "UTF-8 class, US-ASCII inspection" => Ünicode.new, "UTF-16 inspection" => Wide.new,
      }
      results = values.to_h do |name, value|
        m = message_of(value)
        expected = value.is_a?(Wide) ? m : expected_message(value)
        [name, [m.b == expected.b, m.encoding.name, expected.encoding.name, m.valid_encoding?, !(m =~ /SWIG method/).nil?]]
      end
      puts JSON.dump(results)
    RUBY
    r.each do |name, (same_bytes, encoding, expected_encoding, valid, matched)|
      assert same_bytes, "#{name}: bytes kept"
      assert_equal expected_encoding, encoding, name
      assert valid, "#{name}: message valid in #{encoding}"
      assert matched, "#{name}: a regexp matches the message"
    end
    assert_equal "ASCII-8BIT", r["cut inside a character"][1]
    assert_equal "UTF-8", r["whole characters"][1]
    assert_equal "ASCII-8BIT", r["UTF-8 class, US-ASCII inspection"][1]
  end

  def test_argument_without_an_inspect_method_shows_its_default_form
    r = child_json(<<~RUBY)
      require "velquinWrp"
      class Bare < BasicObject; end
      class Uninspectable
        undef_method :inspect
      end
      class Proxy < BasicObject
        def method_missing(name, *) = name == :inspect ? "proxied" : super
        def respond_to_missing?(*) = true
      end
      t = VelquinWrp::TestIF.new
      results = [BasicObject.new, Bare.new, Uninspectable.new, Proxy.new].map do |value|
        [t.plus_int(value, 1), t.plus_char(value, "x")]
      rescue TypeError, NoMethodError => e
        [e.class.name, e.message]
      end
      puts JSON.dump(results)
    RUBY
    %w[BasicObject Bare Uninspectable].zip(r).each do |name, (klass, message)|
      assert_equal "TypeError", klass, name
      assert_match(/\AExpected argument 1 of type int, but got #{name} #<#{name}:0x\h+/, message, name)
    end
    assert_equal ["TypeError", "Expected argument 1 of type int, but got Proxy proxied\n\tin SWIG method 'plus_int'"], r[3]
  end

  # Every escape the inspection of a String makes, near the 30-byte cut and near the end of the prefix
  # that a long String is inspected over, in encodings of every width: the message is the same bytes as
  # the whole String's inspection would give, under several default external encodings.
  def test_long_string_messages_match_the_whole_inspection_byte_for_byte
    r = child_json(<<~RUBY + <<~'RUBY')
      #{EXPECTED_MESSAGE}
      #{SET_EXTERNAL}
    RUBY
      require "velquinWrp"
      pieces = ["\"", "\\", "\#{", "\#$", "\#@", "#x", "#", "\#\#{", "\n", "\t", "\r", "\f", "\v", "\b", "\a", "\e",
                "\0", "\x7f", "\x01", "é", "日", "\u{1F600}", "\u200b", "\u00a0", "\xff", "\xe3\x81", "\xf0\x9f"]
      encodings = %w[UTF-8 ASCII-8BIT US-ASCII EUC-JP Shift_JIS ISO-8859-1 Windows-1252 GB18030 UTF-16LE UTF-16BE
                     UTF-32LE UTF-16 UTF-7].map { |name| Encoding.find(name) }
      # UTF-16 without an order is read by its BOM: pieces are big-endian, after one BOM.
      def convert(text, encoding)
        return text.encode("UTF-16BE").force_encoding(encoding) if encoding == Encoding::UTF_16
        text.encode(encoding)
      rescue EncodingError
        text.b.force_encoding(encoding)
      end
      checked = 0
      mismatches = []
      %w[UTF-8 ISO-8859-1 EUC-JP UTF-16LE].each do |external|
        set_external(external)
        encodings.each do |encoding|
          filler = convert("a", encoding)
          bom = encoding.name == "UTF-16" ? "\xFE\xFF".b.force_encoding(encoding) : String.new(encoding: encoding)
          # Offsets in characters: around the cut, and around the end of the prefix (32 of the widest
          # characters) for every width.
          offsets = (0..34).to_a + (56..70).to_a + (120..130).to_a + (252..260).to_a
          pieces.each do |piece|
            special = convert(piece, encoding)
            offsets.each do |offset|
              value = bom + filler * offset + special + filler * 300
              [value, value + special].each do |text|
                expected = expected_message(text)
                got = message_of(text)
                checked += 1
                ok = got.b == expected.b && got.encoding == expected.encoding
                mismatches << [external, encoding.name, piece.b, offset, got.b, expected.b] unless ok
              end
            end
          end
        end
      end
      set_external("UTF-8")
      puts JSON.dump(checked: checked, mismatches: mismatches.first(5).map { |m| m.map { |x| x.is_a?(String) ? x.b.inspect : x } })
    RUBY
    assert_operator r["checked"], :>, 10_000
    assert_equal [], r["mismatches"]
  end

  # Peak memory, not time: the whole inspection of a 64 MiB String is 64 MiB more at its peak. Only
  # String's own inspect is run over a prefix; an inspect of another kind sees the whole String.
  def test_a_huge_string_argument_is_inspected_over_a_prefix
    r = child_json(<<~RUBY)
      require "velquinWrp"
      def peak_kb = File.read("/proc/self/status")[/^VmHWM:\\s+(\\d+)/, 1].to_i
      t = VelquinWrp::TestIF.new
      huge = "x" * (64 * 2**20)
      wide = "é" * (32 * 2**20)
      GC.start
      before = peak_kb
      messages = [huge, wide].map do |value|
        t.plus_int(value, 1)
      rescue TypeError => e
        e.message
      end
      growth = peak_kb - before
      class Sized < String
        def inspect = "Sized(\#{bytesize})"
      end
      single = "y" * 5000
      def single.inspect = "single(\#{bytesize})"
      own = [Sized.new("x" * 5000), single].map do |value|
        t.plus_int(value, 1)
      rescue TypeError => e
        e.message
      end
      class String
        alias_method :plain_inspect, :inspect
        remove_method :inspect
        def inspect = "patched(\#{bytesize})"
      end
      own << begin
        t.plus_int("z" * 5000, 1)
      rescue TypeError => e
        e.message
      end
      class String
        remove_method :inspect
        alias_method :inspect, :plain_inspect
      end
      puts JSON.dump(growth_kb: growth, plain: messages[0], wide: [messages[1].encoding.name, messages[1].bytesize],
                     own: own)
    RUBY
    assert_operator r["growth_kb"], :<, 16 * 1024, "peak memory grew by #{r["growth_kb"]} kB"
    assert_equal "Expected argument 1 of type int, but got String \"#{"x" * 29}...\n\tin SWIG method 'plus_int'",
                 r["plain"]
    assert_equal ["ASCII-8BIT", r["plain"].bytesize], r["wide"], "30 bytes of the wide one: a character is cut"
    assert_match(/but got Sized Sized\(5000\)\n/, r["own"][0])
    assert_match(/but got String single\(5000\)\n/, r["own"][1])
    assert_match(/but got String patched\(5000\)\n/, r["own"][2])
  end
end
