# Eight Ruby threads calling, constructing, failing and unwrapping at once: results and cast lists stay right.
require_relative "helper"
require_relative "model"
require "velquinWrp"
require "velquinCross"

class ThreadsTest < Minitest::Test
  include VelquinTest
  Hooks = VelquinTest::Hooks

  THREADS = 8
  ROUNDS = VelquinTest.rounds(10_000, sanitized: 10_000, stressed: 40)
  LEAK_SLACK = 32

  # Gives the other threads a turn in the middle of building an error message.
  class Yielding
    def inspect
      Thread.pass
      "#<Yielding>"
    end
  end

  # The exception a block raises, or nil; minitest's assertions are not meant for other threads.
  def raised
    yield
    nil
  rescue StandardError => e
    e
  end

  def type_entries = VelquinCross.ring.flat_map(&:last)

  def casts_of(name) = type_entries.find { |entry_name, _, _| entry_name == name }[2]

  # One thread's share: each step checks its own result and returns a description of what went wrong.
  def worker(n, seed)
    rng = Random.new(seed + n)
    t = VelquinWrp::TestIF.new
    empty = VelquinWrp::TestIF.allocate
    yielding = Yielding.new
    gadget, part = VelquinCross.gadget(n)
    # Another wrapper of the same Gadget, tagged as a Widget: its native type is still Gadget, so it is
    # refused, before any list is read.
    retagged = VelquinCross.gadget(n).first
    retagged.instance_variable_set(:@__swigtype__, "_p_Widget")
    sprocket, sprocket_address = VelquinCross.sprocket(n % 8)
    widget = VelquinCross.widget(32 + n)
    problems = []
    ROUNDS.times do |i|
      case i % 8
      when 0
        a = rng.rand(-2**31..2**31 - 1)
        b = rng.rand(-2**31..2**31 - 1)
        got = t.plus_int(a, b)
        problems << "plus_int(#{a}, #{b}) gave #{got}" unless got == VelquinModel.wrapped_sum(a, b)
      when 1
        a = "t#{n}-#{i}-"
        b = "x" * rng.rand(0..20)
        got = t.plus_char(a, b)
        problems << "plus_char(#{a.inspect}, #{b.inspect}) gave #{got.inspect}" unless got == a + b
      when 2
        fresh = VelquinWrp::TestIF.new
        got = fresh.plus_char("n#{n}", nil)
        problems << "a new object's plus_char gave #{got.inspect}" unless got == "n#{n}" && fresh.plus_int(n, i) == n + i
      when 3
        e = raised { t.plus_int(1, yielding) }
        wanted = argument_text(2, "int", "ThreadsTest::Yielding", "#<Yielding>", "plus_int")
        problems << "raised #{e.inspect}" unless e.instance_of?(TypeError) && e.message == wanted
      when 4
        e = raised { empty.plus_char("a", yielding) }
        wanted = argument_text(0, "TestIF *", "VelquinWrp::TestIF", "#{empty.inspect[0, 30]}...", "plus_char")
        problems << "raised #{e.inspect}" unless e.class.name == "ObjectPreviouslyDeleted" && e.message == wanted
      when 5, 6
        # Alternating native types move the other link of _p_Widget's cast list to the front each time.
        object, wanted = i.even? ? [gadget, part] : [sprocket, sprocket_address]
        got = VelquinCross.unwrap(object, "_p_Widget", 0).first(2)
        problems << "unwrap of #{object.instance_variable_get(:@__swigtype__)} gave #{got}" unless got == [0, wanted]
        refused = VelquinCross.unwrap(retagged, "_p_Widget", 0).first(2)
        problems << "the Gadget tagged as a Widget gave #{refused}" unless refused == [-1, 0]
        e = raised { t.plus_char("a", retagged) }
        wanted = argument_text(2, "char const *", "SWIG::TYPE_p_Gadget", "#{retagged.inspect[0, 30]}...", "plus_char")
        problems << "the retagged Gadget as text raised #{e.inspect}" unless e.instance_of?(TypeError) && e.message == wanted
      else
        again = VelquinCross.widget(32 + n)
        problems << "tracked widget #{32 + n} came back as another object" unless again.equal?(widget)
        e = raised { t.plus_char(widget, "b") }
        wanted = argument_text(1, "char const *", "VelquinCross::Widget", "#{widget.inspect[0, 30]}...", "plus_char")
        problems << "raised #{e.inspect}" unless e.instance_of?(TypeError) && e.message == wanted
      end
      break if problems.size >= 5
    end
    problems.map { |problem| "thread #{n}: #{problem}" }
  end

  def test_threads_get_their_own_results_and_leave_cast_lists_linked
    seed = Integer(ENV.fetch("VELQUIN_SEED") { Random.new_seed % 2**32 })
    settle_gc
    live_before = Hooks.live_objects
    threads = Array.new(THREADS) { |n| Thread.new { worker(n, seed) } }
    problems = threads.flat_map(&:value)
    assert_empty problems, "seed #{seed} (rerun with VELQUIN_SEED=#{seed})"

    inconsistent = type_entries.reject { |_, address, _| VelquinCross.casts_consistent?(address) }.map(&:first)
    assert_empty inconsistent, "cast lists with broken links"
    rows = { "_p_Widget" => %w[_p_Gadget _p_Sprocket _p_Widget], "_p_Gadget" => %w[_p_Gadget],
             "_p_Sprocket" => %w[_p_Sprocket], "_p_Label" => %w[_p_Label], "_p_char" => %w[_p_Label _p_char],
             "_p_TestIF" => %w[_p_TestIF] }
    rows.each { |name, links| assert_equal links, casts_of(name).sort, "#{name}: every link once" }
    gadget, part = VelquinCross.gadget(0)
    assert_equal [0, part], VelquinCross.unwrap(gadget, "_p_Widget", 0).first(2)
    assert_equal "_p_Gadget", casts_of("_p_Widget").first, "the last link used leads"

    threads = nil
    settle_gc
    assert_operator Hooks.live_objects - live_before, :<=, LEAK_SLACK, "objects made in the threads are deleted"
  end

  # Constructors and arity failures from many threads at once, without any call in between.
  def test_threads_constructing_at_once
    settle_gc
    live_before = Hooks.live_objects
    counts = Array.new(THREADS) do
      Thread.new do
        made = Array.new(ROUNDS / 4) { VelquinWrp::TestIF.new }
        failures = Array.new(ROUNDS / 4) do
          VelquinWrp::TestIF.new(1)
        rescue ArgumentError => e
          e.message
        end
        [made.count { |t| t.plus_int(1, 1) == 2 }, failures.uniq]
      end
    end.map(&:value)
    assert_equal [[ROUNDS / 4, ["wrong # of arguments(1 for 0)"]]] * THREADS, counts
    counts = nil
    settle_gc
    assert_operator Hooks.live_objects - live_before, :<=, LEAK_SLACK
  end
end
