# Seeded random calls of new, allocate, initialize, plus_int and plus_char, each checked against model.rb,
# between tracked wraps after Ruby wrote anything into the tracking Hash.
require "objspace"
require_relative "helper"
require_relative "model"
require "velquinWrp"
require "velquinCross"

# Receiver classes and argument values of every shape the calls have to cope with.
module PropertyShapes
  # Hands its arguments on, so TestIF's own count check answers.
  class PassingSub < VelquinWrp::TestIF
    def initialize(*args) = super
  end

  # Never constructs: its instances stay without a native object.
  class SkippingSub < VelquinWrp::TestIF
    def initialize(*) = nil
  end

  class LoudSub < VelquinWrp::TestIF
    def inspect = "#<LoudSub #{'%s%n' * 20}>"
  end

  class RaisingSub < VelquinWrp::TestIF
    def inspect = raise(IOError, "receiver inspect failed")
  end

  class Hostile
    def inspect = raise(EncodingError, "hostile inspect")
  end

  class PrivateInspect
    private

    def inspect = "private inspect"
  end

  # rb_inspect turns a non-String inspection into a String with to_s.
  class SymbolInspect
    def inspect = :symbol_inspect
  end

  class LongInspect
    def inspect = "y" * 100
  end

  class FormatInspect
    def inspect = "%s%d%n%p%s%s%s%s%s%s%s%s%s%s%s"
  end

  # Claims another name; the message must show the real one.
  class Impostor
    def self.name = "Integer"
    def self.to_s = "Integer"
    def self.inspect = "Integer"
  end

  # Implicit conversions the binding must not use.
  class ToInt
    def to_int = 1
  end

  class ToStr
    def to_str = "converted"
  end

  class MyString < String; end

  class Ärger; end
end

class PropertyTest < Minitest::Test
  include VelquinTest
  include PropertyShapes
  Hooks = VelquinTest::Hooks
  M = VelquinModel

  SEED = Integer(ENV.fetch("VELQUIN_SEED") { Random.new_seed % 2**32 })
  CALLS = Integer(ENV.fetch("VELQUIN_PROPERTY_CALLS") { VelquinTest.rounds(100_000, sanitized: 50_000, stressed: 2_000) })
  # The conservative stack scan may keep a few collected wrappers' objects alive.
  LEAK_SLACK = 32
  POOL = 24

  Receiver = Struct.new(:object, :live, :origin)
  Call = Struct.new(:label, :expected, :perform, :check)

  # Receivers, values and the model's library state for one seeded run.
  class World
    include PropertyShapes
    M = VelquinModel
    INT_EDGES = [0, 2**31, 2**62, 2**63, 2**64].flat_map { |edge| [edge, -edge] }.uniq
    TEXTS = ["", "p", "pointer text", "é", "%s%n", "z" * 40].freeze

    def initialize(rng)
      @rng = rng
      @library = M::Library.new
      @pointer_texts = {}.compare_by_identity
      @pointer_addresses = {}.compare_by_identity
      @anonymous_sub = Class.new(VelquinWrp::TestIF)
      @classes = [VelquinWrp::TestIF, PassingSub, SkippingSub, LoudSub, RaisingSub, @anonymous_sub]
      @receivers = []
      @classes.each do |klass|
        add_receiver(klass.new, klass != SkippingSub, "new")
        add_receiver(klass.allocate, false, "allocate")
      end
      singleton = VelquinWrp::TestIF.new
      def singleton.extra = 1
      add_receiver(singleton, true, "new+singleton")
      @pointers = TEXTS.map do |text|
        pointer = VelquinCross.char_pointer(text)
        @pointer_texts[pointer] = text
        @pointer_addresses[pointer] = VelquinCross.unwrap(pointer, "_p_char", 0)[1]
        pointer
      end
      @values = fixed_values
      @widget_base = VelquinCross.unwrap(VelquinCross.widget(0), "_p_Widget", 0)[1]
      @tracked = {}
      @displaced = []
    end

    def add_receiver(object, live, origin)
      receiver = Receiver.new(object, live, origin)
      if @receivers.size < POOL
        @receivers << receiver
      else
        @receivers[@rng.rand(POOL)] = receiver
      end
    end

    def fixed_values
      tagged_time = Time.at(1)
      tagged_time.instance_variable_set(:@__swigtype__, "_p_Other")
      recursive = []
      recursive << recursive
      singleton = Object.new
      def singleton.extra = 1
      [nil, true, false, :sym, :"with space", :"é", 1.5, -0.0, Float::NAN, Float::INFINITY, 1e100, 2.0**31,
       Rational(1, 2), Complex(1, 2), [1, 2], [], [7] * 40, recursive, { a: 1 }, 1..2, Object.new, singleton,
       Struct.new(:a).new(1), VelquinWrp::TestIF, Kernel, StandardError.new("boom"), BasicObject.new,
       Hostile.new, PrivateInspect.new, SymbolInspect.new, LongInspect.new, FormatInspect.new, Impostor.new,
       ToInt.new, ToStr.new, Ärger.new, Class.new.new, Class.new(Hostile).new, "frozen".freeze,
       # Data objects: untagged ones reach the interpreter's String conversion of the missing tag.
       Time.at(0), tagged_time, proc {}, -> {}, method(:puts), Fiddle::Pointer.new(0), Mutex.new, [1].each,
       Random.new(1), VelquinCross.widget(1), VelquinCross.widget(2, true), VelquinCross.gadget(3).first]
    end

    def pick(list) = list[@rng.rand(list.size)]

    # Mostly live receivers, or the calls would mostly stop at argument 0.
    def receiver
      live = @receivers.select(&:live)
      pick(live.empty? || @rng.rand(4).zero? ? @receivers : live)
    end

    def integer
      case @rng.rand(8)
      when 0, 1 then pick(INT_EDGES) + @rng.rand(-2..2)
      when 2, 3 then @rng.rand(M::INT)
      when 4 then @rng.rand(M::LONG)
      when 5 then @rng.rand(-2**200..2**200)
      else @rng.rand(-1000..1000)
      end
    end

    def string
      case @rng.rand(10)
      when 0 then Array.new(@rng.rand(0..40)) { @rng.rand(8).zero? ? "\0" : (97 + @rng.rand(26)).chr }.join
      when 1 then "%s%d%n" * @rng.rand(1..10)
      when 2 then pick(["é", "日本語", "ü\0ber"]) * @rng.rand(1..12)
      when 3 then pick(["", "a", "frozen literal", "%s"]).freeze
      when 4 then "x" * @rng.rand(25..60)
      when 5 then "\xff\xfe\0z".b
      when 6 then (+"\xff\xc3ok").force_encoding(Encoding::UTF_8)
      when 7 then MyString.new("sub#{@rng.rand(100)}")
      when 8 then "ab".encode(Encoding::UTF_16LE)
      else ("shared-" * 10)[@rng.rand(0..20), @rng.rand(0..30)]
      end
    end

    # Anything at all, receivers and pointers included.
    def any
      case @rng.rand(8)
      when 0 then integer
      when 1 then string
      when 2 then receiver.object
      when 3 then pick(@pointers)
      else pick(@values)
      end
    end

    def int_value = @rng.rand(10) < 8 ? integer : any

    def text_value
      case @rng.rand(10)
      when 0..4 then string
      when 5 then nil
      when 6 then pick(@pointers)
      else any
      end
    end

    # Mostly the right count, sometimes none to four.
    def arguments(count = 2, &value)
      n = @rng.rand(8).zero? ? @rng.rand(0..4) : count
      Array.new(n) { value.call }
    end

    def call
      case @rng.rand(106)
      when 0...38 then method_call(:plus_int) { int_value }
      when 38...76 then method_call(:plus_char) { text_value }
      when 76...85 then new_call
      when 85...89 then allocate_call
      when 89...93 then copy_call
      when 93...99 then initialize_call
      when 99 then arm_call
      else tracking_call
      end
    end

    def method_call(method, &value)
      r = receiver
      args = arguments(&value)
      expected = if method == :plus_int
                   M.plus_int(@library, r.object, r.live, args)
                 else
                   M.plus_char(@library, r.object, r.live, args, @pointer_texts)
                 end
      check = lambda do |value_got|
        next "returned #{value_got.inspect}, expected #{expected.value.inspect}" unless same_value?(expected.value, value_got)
        method == :plus_char ? text_pointers_problem(args) : nil
      end
      Call.new("#{describe(r)}.#{method}(#{args.map { |a| PropertyTest.show(a) }.join(', ')})", expected,
               -> { r.object.public_send(method, *args) }, check)
    end

    def same_value?(expected, got)
      return got.nil? if expected.nil?
      return Integer === got && got == expected if Integer === expected
      String === got && got.b == expected && got.encoding == Encoding.default_external && !got.frozen?
    end

    # The library got the Strings' own characters and the pointers' own addresses.
    def text_pointers_problem(args)
      expected = args.map do |a|
        next 0 if NilClass === a
        next Fiddle::Pointer[a].to_i if String === a
        @pointer_addresses.fetch(a)
      end
      got = Hooks.last_text_args
      got == expected ? nil : "library saw pointers #{got.inspect}, expected #{expected.inspect}"
    end

    def new_call
      klass = pick(@classes)
      args = @rng.rand(4).zero? ? Array.new(@rng.rand(1..3)) { any } : []
      if klass == SkippingSub
        expected = M::Result.new(:object, false)
      else
        expected = M.initialize_call(@library, args.size)
        expected = M::Result.new(:object, true) if expected.is_a?(M::Result)
      end
      Call.new("#{PropertyTest.show(klass)}.new(#{args.size} args)", expected, -> { klass.new(*args) },
               lambda do |object|
                 problem = wrapper_problem(object, klass)
                 add_receiver(object, expected.live, "new") unless problem
                 problem
               end)
    end

    def allocate_call
      klass = pick(@classes)
      Call.new("#{PropertyTest.show(klass)}.allocate", M::Result.new(:object, false), -> { klass.allocate },
               lambda do |object|
                 problem = wrapper_problem(object, klass)
                 add_receiver(object, false, "allocate") unless problem
                 problem
               end)
    end

    # dup and clone copy the tag but not the native object.
    def copy_call
      r = receiver
      how = pick(%i[dup clone])
      Call.new("#{describe(r)}.#{how}", M::Result.new(:object, false), -> { r.object.public_send(how) },
               lambda do |object|
                 problem = wrapper_problem(object, r.object.class)
                 add_receiver(object, false, how.to_s) unless problem
                 problem
               end)
    end

    def initialize_call
      r = receiver
      args = @rng.rand(4).zero? ? Array.new(@rng.rand(1..3)) { any } : []
      skipping = r.object.is_a?(SkippingSub)
      expected = skipping ? M::Result.new(nil, r.live) : M.initialize_call(@library, args.size)
      Call.new("#{describe(r)}.send(:initialize, #{args.size} args)", expected,
               -> { r.object.send(:initialize, *args) },
               lambda do |returned|
                 wanted = skipping ? nil : r.object
                 next "returned #{PropertyTest.show(returned)}" unless returned.equal?(wanted)
                 r.live = expected.live
                 nil
               end)
    end

    def arm_call
      kind = pick(M::THROWN.keys)
      Call.new("throw_next(#{kind})", M::Result.new(nil), lambda do
        Hooks.throw_next(kind)
        @library.arm(kind)
        nil
      end, ->(_) {})
    end

    # Tracked widgets: a wrap after Ruby wrote into the tracking Hash gives the live wrapper of the
    # pointer, the kept one while its entry still holds what was written for it (compaction or not),
    # and leaves the entry naming what it gave. Now and then the heap is compacted first.
    TRACKED = (56...64).to_a.freeze
    UNWRITTEN = Object.new.freeze

    def tracking_call
      index = pick(TRACKED)
      kept = @tracked[index]
      address = @widget_base + 8 * index
      trackings = SWIG.instance_variable_get(:@__trackings__)
      key = VelquinCross.pointer_key(address)
      value = forged_tracking_value(trackings[key])
      compact = GC.respond_to?(:compact) && !VelquinTest::GC_STRESS && @rng.rand(100).zero?
      keeps = kept && (value.equal?(UNWRITTEN) || value == trackings[key])
      written = value.equal?(UNWRITTEN) ? "" : "trackings[widget #{index}] = #{PropertyTest.show(value)}; "
      label = "#{written}#{compact ? 'GC.compact; ' : ''}widget(#{index})"
      Call.new(label, M::Result.new(:widget), lambda do
        trackings[key] = value unless value.equal?(UNWRITTEN)
        GC.compact if compact
        VelquinCross.widget(index)
      end, lambda do |got|
        next "gave #{PropertyTest.show(got)}" unless got.instance_of?(VelquinCross::Widget)
        next "gave a wrapper of #{VelquinCross.unwrap(got, nil, 0)[1]}" unless VelquinCross.unwrap(got, "_p_Widget", 0)[1] == address
        next "gave a new wrapper, not the kept one" if keeps && !got.equal?(kept)
        next "left the entry #{trackings[key].inspect}" unless trackings[key] == Integer(ObjectSpace.dump(got)[/"address":"(0x\h+)"/, 1])
        # Every wrapper made stays alive: collecting a displaced one would remove its pointer's
        # entry, whichever wrapper that names, and the next wrap would rightly give a new one.
        @displaced << kept if kept && !got.equal?(kept)
        @tracked[index] = got
        nil
      end)
    end

    # What Ruby may write: the entry as it is, numbers of every kind, other objects' addresses and ids.
    def forged_tracking_value(current)
      case @rng.rand(12)
      when 0, 1 then UNWRITTEN
      when 2 then current
      when 3 then 0x4141414140 + 8 * @rng.rand(16)
      when 4 then @rng.rand(-64..64)
      when 5 then Integer(ObjectSpace.dump(pick(@values))[/"address":"(0x\h+)"/, 1] || 8)
      when 6 then Integer(ObjectSpace.dump(receiver.object)[/"address":"(0x\h+)"/, 1])
      when 7 then Kernel.instance_method(:object_id).bind_call(pick(@values))
      when 8 then @rng.rand(2**64..2**80) * pick([1, -1])
      when 9 then (other = @tracked.values.compact.first) ? Integer(ObjectSpace.dump(other)[/"address":"(0x\h+)"/, 1]) : 0
      else pick([nil, "0x4141414140", 1.5, :sym])
      end
    end

    def wrapper_problem(object, klass)
      return "gave #{PropertyTest.show(object)}, not a #{klass}" unless object.instance_of?(klass)
      tag = object.instance_variable_get(:@__swigtype__)
      tag == M::TESTIF_TAG ? nil : "tagged #{tag.inspect}"
    end

    def describe(r) = "#{r.origin}(#{r.live ? 'live' : 'empty'}) #{PropertyTest.show(r.object)}"
  end

  # Inspection for reports; never raises.
  def self.show(value)
    text = M.inspection(value)
    return "<#{M.classname(value)} whose inspect raises #{text.class_name}>" if text.is_a?(M::Failure)
    text.bytesize > 60 ? "#{text.byteslice(0, 60).scrub}..." : text
  rescue M::Unmodelled
    "<#{M.classname(value)}>"
  end

  # Under VELQUIN_TEST_GC=stress only the call itself collects at every allocation; the model would be
  # far too slow that way.
  def outcome
    GC.stress = true if GC_STRESS
    value = yield
    GC.stress = false
    M::Result.new(value)
  rescue Exception => e # every raise is an outcome to compare, NoMemoryError included
    GC.stress = false
    M::Failure.new(e.class.name, e.message)
  end

  # error_highlight appends the calling line to NameErrors, and Ruby 3.4 describes the receiver
  # differently when the call comes from C: both differ between the two callers.
  def comparable_message(failure)
    text = failure.message
    text = text.sub(/\n\n.*\z/m, "").sub(/ for .*\z/m, "") if %w[NameError NoMethodError].include?(failure.class_name)
    text
  end

  def mismatch(call, actual)
    expected = call.expected
    if expected.is_a?(M::Failure)
      return "returned #{self.class.show(actual.value)}" if actual.is_a?(M::Result)
      # The encoding matters once the text is not plain ASCII (an inspection's non-ASCII characters).
      return nil if actual.class_name == expected.class_name &&
                    comparable_message(actual).b == comparable_message(expected).b &&
                    (expected.message.ascii_only? || actual.message.encoding == expected.message.encoding)
      "raised #{actual.class_name}: #{actual.message.inspect} (#{actual.message.encoding})"
    else
      return "raised #{actual.class_name}: #{actual.message.inspect}" if actual.is_a?(M::Failure)
      call.check.call(actual.value)
    end
  end

  def describe_expected(expected)
    return "#{expected.class_name}: #{expected.message.inspect} (#{expected.message.encoding})" if expected.is_a?(M::Failure)
    "result #{self.class.show(expected.value)}"
  end

  def teardown
    Hooks.throw_next(:none)
  end

  def test_random_calls_agree_with_the_model
    # Printed first, so a crash still leaves the seed behind.
    puts "property seed #{SEED}, #{CALLS} calls (rerun with VELQUIN_SEED=#{SEED})"
    GC.stress = false
    settle_gc
    live_before = Hooks.live_objects
    world = World.new(Random.new(SEED))
    reports = []
    CALLS.times do |i|
      call = world.call
      actual = outcome { call.perform.call }
      problem = mismatch(call, actual)
      next unless problem
      reports << "call #{i}: #{call.label}\n  expected #{describe_expected(call.expected)}\n  but it #{problem}"
      break if reports.size >= 5
    end
    assert_empty reports, "seed #{SEED} (rerun with VELQUIN_SEED=#{SEED}):\n#{reports.join("\n")}"
    world = nil
    settle_gc
    assert_operator Hooks.live_objects - live_before, :<=, LEAK_SLACK, "native objects left after the run"
  end

  # The model against messages written out by hand, so it cannot share a mistake with the binding.
  def test_model_agrees_with_pinned_messages
    t = VelquinWrp::TestIF.new
    empty = VelquinWrp::TestIF.allocate
    lib = M::Library.new
    hostile = Hostile.new
    impostor = Impostor.new
    rows = [
      [:plus_int, t, true, [2**31 - 1, 1], M::Result.new(-2**31)],
      [:plus_int, t, true, [1], M::Failure.new("ArgumentError", "wrong # of arguments(1 for 2)")],
      [:plus_int, t, true, ["abc", 2], M::Failure.new("TypeError", "Expected argument 1 of type int, but got String \"abc\"\n\tin SWIG method 'plus_int'")],
      [:plus_int, t, true, [2, 2**63 - 1], M::Failure.new("RangeError", "Expected argument 2 of type int, but got Integer 9223372036854775807\n\tin SWIG method 'plus_int'")],
      [:plus_int, t, true, [2**63, 1], M::Failure.new("TypeError", "Expected argument 1 of type int, but got Integer 9223372036854775808\n\tin SWIG method 'plus_int'")],
      [:plus_int, t, true, ["x" * 40, 1], M::Failure.new("TypeError", "Expected argument 1 of type int, but got String \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\n\tin SWIG method 'plus_int'")],
      [:plus_int, t, true, [hostile, 1], M::Failure.new("EncodingError", "hostile inspect")],
      [:plus_int, t, true, [impostor, 1], M::Failure.new("TypeError", "Expected argument 1 of type int, but got PropertyShapes::Impostor #{impostor.inspect[0, 30]}...\n\tin SWIG method 'plus_int'")],
      [:plus_char, t, true, ["a\0b", nil], M::Result.new("a")],
      [:plus_char, t, true, [nil, nil], M::Result.new(nil)],
      [:plus_char, t, true, [Time.at(0), "b"], M::Failure.new("TypeError", "Expected argument 1 of type char const *, but got Time #{Time.at(0).inspect}\n\tin SWIG method 'plus_char'")],
      [:plus_char, t, true, ["a", :sym], M::Failure.new("TypeError", "Expected argument 2 of type char const *, but got Symbol :sym\n\tin SWIG method 'plus_char'")],
      [:plus_char, empty, false, [1, 2], M::Failure.new("ObjectPreviouslyDeleted", "Expected argument 0 of type TestIF *, but got VelquinWrp::TestIF #{empty.inspect[0, 30]}...\n\tin SWIG method 'plus_char'")],
    ]
    rows.each do |method, receiver, live, args, wanted|
      got = method == :plus_int ? M.plus_int(lib, receiver, live, args) : M.plus_char(lib, receiver, live, args, {})
      assert_equal wanted, got, "#{method}(#{args.map { |a| self.class.show(a) }.join(', ')})"
    end
  end

  def test_model_follows_an_armed_throw_to_the_next_library_call
    lib = M::Library.new
    t = VelquinWrp::TestIF.new
    lib.arm(:runtime_error)
    assert_equal "ArgumentError", M.plus_int(lib, t, true, [1]).class_name, "a call that fails first leaves it armed"
    assert_equal M::THROWN[:runtime_error], M.plus_char(lib, t, true, ["a", "b"], {})
    assert_equal M::Result.new("ab"), M.plus_char(lib, t, true, ["a", "b"], {})
  end
end
