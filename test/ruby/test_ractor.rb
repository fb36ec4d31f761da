# Eight Ractors calling, constructing and failing at once: the same results and failures as on the main
# Ractor, one definition of each lazy error class, no leaked objects, and cast lists the main Ractor
# reorders meanwhile left alone.
# rbs: not checked, its calls run on other Ractors
require_relative "helper"
# Every Ractor.new warns that Ractors are experimental; that is the interpreter's news, not ours.
Warning[:experimental] = false
require "velquinWrp"
require "velquinCross"

# What a Ractor may run: plain module functions over shareable constants.
module RactorCases
  Sub = Class.new(VelquinWrp::TestIF)
  Inspected = Class.new { def inspect = "#<Inspected %s %d>" }

  # Each case gets a fresh object of its own, so no case sees another's state.
  CASES = {
    "plus_int" => -> { VelquinWrp::TestIF.new.plus_int(40, 2) },
    "plus_int wraps" => -> { VelquinWrp::TestIF.new.plus_int(2**31 - 1, 1) },
    "plus_int negative" => -> { VelquinWrp::TestIF.new.plus_int(-7, 3) },
    "plus_char" => -> { VelquinWrp::TestIF.new.plus_char("ab", "cd") },
    "plus_char encoding" => -> { VelquinWrp::TestIF.new.plus_char("é", "").then { |s| [s, s.encoding.name] } },
    "plus_char nil first" => -> { VelquinWrp::TestIF.new.plus_char(nil, "x") },
    "plus_char nil result" => -> { VelquinWrp::TestIF.new.plus_char(nil, nil) },
    "subclass receiver" => -> { Sub.new.plus_int(1, 1) },
    "new with an argument" => -> { VelquinWrp::TestIF.new(1) },
    "plus_int arity" => -> { VelquinWrp::TestIF.new.plus_int(1) },
    "plus_char arity" => -> { VelquinWrp::TestIF.new.plus_char("a", "b", "c") },
    "plus_int String" => -> { VelquinWrp::TestIF.new.plus_int("abc", 2) },
    "plus_int second nil" => -> { VelquinWrp::TestIF.new.plus_int(1, nil) },
    "plus_int beyond int" => -> { VelquinWrp::TestIF.new.plus_int(2**40, 2) },
    "plus_int beyond long" => -> { VelquinWrp::TestIF.new.plus_int(1, 2**70) },
    "plus_int long inspection" => -> { VelquinWrp::TestIF.new.plus_int("x" * 40, 2) },
    "plus_int inspect of ours" => -> { VelquinWrp::TestIF.new.plus_int(Inspected.new, 2) },
    "plus_char Integer" => -> { VelquinWrp::TestIF.new.plus_char(5, "x") },
    "plus_char TestIF argument" => -> { VelquinWrp::TestIF.new.plus_char("a", VelquinWrp::TestIF.new) },
    "plus_char untagged data" => -> { VelquinWrp::TestIF.new.plus_char(Time.at(0).utc, "x") },
    "plus_int empty receiver" => -> { VelquinWrp::TestIF.allocate.plus_int(1, 2) },
    "plus_char empty receiver" => -> { VelquinWrp::TestIF.allocate.plus_char("a", "b") },
  }.freeze
  Ractor.make_shareable(CASES)

  module_function

  # A case's outcome as plain data; addresses in inspections differ between objects, not between Ractors.
  def outcome(name)
    [:returned, CASES.fetch(name).call]
  rescue StandardError => e
    [:raised, e.class.name, e.message.gsub(/0x\h+/, "0x?")]
  end

  # Runs every case rounds times; the outcomes that differ from expected, with the case name.
  def differences(expected, rounds)
    found = []
    rounds.times do
      expected.each do |name, wanted|
        got = outcome(name)
        found << [name, got] unless got == wanted
      end
      break if found.size >= 5
    end
    found
  end
end

class RactorTest < Minitest::Test
  include VelquinTest
  Hooks = VelquinTest::Hooks

  RACTORS = 8
  ROUNDS = VelquinTest.rounds(300, sanitized: 100, stressed: 1)
  FRESH_RACES = VelquinTest.rounds(12, sanitized: 6, stressed: 2)
  LEAK_SLACK = 32
  # Ruby 3.1 makes no new tracked wrapper once a Ractor has started (its WeakMap is not safe while other
  # Ractors run), so the tracked widgets of these tests are made at load, before any Ractor.
  EARLY_WIDGETS = [40, *50...58].to_h { |i| [i, VelquinCross.widget(i)] }
  REFUSED_ONCE_RACTORS_RAN = "object tracking is not available on this Ruby once a Ractor has started: its " \
                             "ObjectSpace::WeakMap is not safe while other Ractors run (that of Ruby 3.3 and later is)"

  def in_ractors(*args, &block) = Array.new(RACTORS) { |n| Ractor.new(n, *args, &block) }.map { |r| RactorResult.of(r) }

  def test_every_case_gives_what_it_gives_on_the_main_ractor
    expected = RactorCases::CASES.keys.to_h { |name| [name, RactorCases.outcome(name)] }
    # The table means something only if both kinds of outcome are in it.
    assert_equal [:returned, 42], expected["plus_int"]
    assert_equal "ObjectPreviouslyDeleted", expected["plus_int empty receiver"][1]
    expected = Ractor.make_shareable(expected)
    found = in_ractors(expected, ROUNDS) { |n, wanted, rounds| [n, RactorCases.differences(wanted, rounds)] }
    assert_equal Array.new(RACTORS) { |n| [n, []] }, found
  end

  # Where only the main Ractor may define top-level classes (4.1, and its emulation on 3.4) the error
  # classes exist from load on; elsewhere from their first raise. Either way a first raise inside a
  # Ractor raises the class itself.
  def test_first_object_deleted_in_a_ractor_is_that_class
    at_load = ERROR_CLASSES_AT_LOAD
    assert_equal at_load, VelquinCross.error_classes_at_load?
    out, err, ok = run_fresh(<<~RUBY, "-W:no-experimental", "-r", RACTOR_RESULT)
      require "velquinWrp"
      defined = [Object.const_defined?(:ObjectPreviouslyDeleted), Object.const_defined?(:NullReferenceError)]
      first = Ractor.new do
        VelquinWrp::TestIF.allocate.plus_int(1, 2)
      rescue RuntimeError => e
        e.class
      end
      p [defined, RactorResult.of(first) == ObjectPreviouslyDeleted]
    RUBY
    assert ok, err
    assert_equal [[at_load, at_load], true].inspect, out.chomp
  end

  # A build following Ruby 4.1's rules stops at a definition or a root registration off the main Ractor,
  # naming it; on the main Ractor, and in other builds, both go through.
  def test_definitions_off_the_main_ractor_stop_a_ruby41_rules_build
    { method: "method probe defined off the main Ractor", root: "root &probe_root defined off the main Ractor" }
      .each do |kind, message|
      out, err, ok = run_fresh(<<~RUBY, "-W:no-experimental", "-r", RACTOR_RESULT)
        require "velquinCross"
        VelquinCross.define_probe(:#{kind})
        RactorResult.of(Ractor.new { VelquinCross.define_probe(:#{kind}) })
        print "went through"
      RUBY
      if RUBY41_RULES
        refute ok, kind
        assert_includes err, "velquinWrp: #{message} (Ruby 4.1 refuses it)", kind
      else
        assert ok, err
        assert_equal "went through", out
      end
    end
  end

  # Every root the runtime registers is registered at load, on the main Ractor, but for the two error
  # classes where they are defined on first use. Calls, wraps, tracking, first raises on every Ractor and
  # collections add none.
  def test_no_root_is_registered_after_load
    out, err, ok = run_fresh(<<~RUBY, "-W:no-experimental", "-r", RACTOR_RESULT)
      require "velquinWrp"
      require "velquinCross"
      loaded = VelquinCross.roots_registered
      # Tracked wraps before the first Ractor: Ruby 3.1 refuses new ones once a Ractor has started.
      Array.new(4) { |i| VelquinCross.widget(i, true) }
      work = Ractor.new do
        [VelquinCross.error_class_for(-13), VelquinCross.error_class_for(-100), VelquinWrp::TestIF.new.plus_int(1, 2)]
      end
      RactorResult.of(work)
      VelquinCross.error_class_for(-13)
      VelquinCross.error_class_for(-100)
      VelquinWrp::TestIF.new.plus_char("a", "b")
      GC.start
      p VelquinCross.roots_registered - loaded
    RUBY
    assert ok, err
    assert_equal VelquinCross.error_classes_at_load? ? "0" : "2", out.chomp
  end

  # The first mapping of each lazy status defines its class: racing Ractors define it once, with no
  # "already initialized constant" warning, and all of them raise that one class.
  def test_first_raises_race_to_one_definition
    code = <<~RUBY
      require "velquinWrp"
      require "velquinCross"
      GC.stress = true if #{GC_STRESS}
      ractors = Array.new(#{RACTORS}) do |n|
        Ractor.new(n) do |n|
          Ractor.receive
          deleted = begin
            VelquinWrp::TestIF.allocate.plus_int(1, 2)
          rescue RuntimeError => e
            e.class
          end
          # The first text argument given as nil makes each of them look up the char pointer type first.
          [deleted, VelquinCross.error_class_for(-13), VelquinWrp::TestIF.new.plus_char(nil, "r\#{n}")]
        end
      end
      ractors.each { |r| r.send(:go) }
      got = ractors.map { |r| RactorResult.of(r) }
      GC.stress = false
      p got.map(&:first).uniq == [ObjectPreviouslyDeleted], got.map { _1[1] }.uniq == [NullReferenceError],
        got.map(&:last) == Array.new(#{RACTORS}) { "r\#{_1}" },
        [ObjectPreviouslyDeleted.superclass, NullReferenceError.superclass]
    RUBY
    FRESH_RACES.times do |round|
      out, err, ok = run_fresh(code, "-W:no-experimental", "-r", RACTOR_RESULT)
      assert ok, "round #{round}: #{err}"
      assert_equal "", err, "round #{round}"
      assert_equal "true\ntrue\ntrue\n[RuntimeError, RuntimeError]\n", out, "round #{round}"
    end
  end

  # Ruby code run by the definition itself (RuntimeError.inherited) raises the same status again, on
  # its own thread and on another one it waits for: both get the class being defined, nothing hangs.
  def test_a_hook_of_the_definition_raising_again
    skip "the error classes are defined at load, before any class of velquinWrp exists" if ERROR_CLASSES_AT_LOAD
    code = <<~RUBY
      require "timeout"
      require "velquinWrp"
      seen = []
      RuntimeError.define_singleton_method(:inherited) do |klass|
        super(klass)
        raise_deleted = -> { VelquinWrp::TestIF.allocate.plus_int(1, 2) rescue seen << $!.class }
        Thread.new { raise_deleted.call }.join
        raise_deleted.call
      end
      first = Timeout.timeout(#{20 * TIME_SCALE}) { VelquinWrp::TestIF.allocate.plus_int(1, 2) rescue $!.class }
      p [first, *seen].map(&:name), [first, *seen].uniq == [ObjectPreviouslyDeleted]
    RUBY
    out, err, ok = run_fresh(code)
    assert ok, err
    assert_equal "", err
    assert_equal %(["ObjectPreviouslyDeleted", "ObjectPreviouslyDeleted", "ObjectPreviouslyDeleted"]\ntrue\n), out
  end

  # Made in a frame of its own, so that no stack slot of the test keeps them.
  def drop_objects(count)
    Array.new(count) { VelquinWrp::TestIF.new }.count { |t| t.plus_int(1, 1) == 2 }
  end

  # Objects made, used and dropped in the Ractors, and dropped on the main Ractor while the Ractors
  # collect, are all deleted once collected, whichever thread runs their free function.
  def test_new_and_gc_leave_no_object_behind
    settle_gc
    live_before = Hooks.live_objects
    drop_objects(ROUNDS * 4)
    counts = in_ractors(ROUNDS * 4) do |n, rounds|
      made = Array.new(rounds) { VelquinWrp::TestIF.new }
      sums = made.each_with_index.count { |t, i| t.plus_int(n, i) == n + i }
      made = nil
      GC.start
      sums
    end
    assert_equal [ROUNDS * 4] * RACTORS, counts
    settle_gc
    assert_operator Hooks.live_objects - live_before, :<=, LEAK_SLACK, "objects are deleted after collection"
  end

  def type_entries = VelquinCross.ring.flat_map(&:last)

  def casts_of(name) = type_entries.find { |entry_name, _, _| entry_name == name }[2]

  # Off the main Ractor no cast list is read: a native type that is the expected type itself is the
  # identity, any other is refused (on the main Ractor the Gadget converts and the Sprocket passes
  # unchanged through _p_Widget's list). A Gadget tagged as a Widget is refused everywhere. The main
  # Ractor keeps reordering that list meanwhile, and the Ractors' calls keep giving their results.
  # The main Ractor reorders on its only thread and learns that the Ractors are done from a pipe they
  # write to: Ruby 3.4.5 can deadlock when a Ractor's exit wakes a Ractor whose second thread is
  # joining a GC barrier (README, Ractors).
  def test_calls_while_the_main_ractor_reorders_cast_lists
    gadget, part = VelquinCross.gadget(0)
    sprocket, sprocket_address = VelquinCross.sprocket(0)
    retagged = VelquinCross.gadget(0).first
    retagged.instance_variable_set(:@__swigtype__, "_p_Widget")
    assert_equal [0, part], VelquinCross.unwrap(gadget, "_p_Widget", 0).first(2), "main: converted"
    assert_equal [-1, 0], VelquinCross.unwrap(retagged, "_p_Widget", 0).first(2), "main: the forged tag is refused"

    done_reader, done_writer = IO.pipe
    ractors = Array.new(RACTORS) do |n|
      Ractor.new(n, ROUNDS * 10, done_writer.fileno) do |n, rounds, done_fd|
        plain = VelquinCross.gadget(n).first
        as_widget = VelquinCross.gadget(n).first
        as_widget.instance_variable_set(:@__swigtype__, "_p_Widget")
        own = VelquinCross.unwrap(plain, nil, 0)[1]
        mine, mine_address = VelquinCross.sprocket(n % 8)
        t = VelquinWrp::TestIF.new
        problems = []
        rounds.times do |i|
          problems << "plus_int #{i}" unless t.plus_int(n, i) == n + i
          problems << "plus_char #{i}" unless t.plus_char("r#{n}", i.to_s) == "r#{n}#{i}"
          refused = VelquinCross.unwrap(plain, "_p_Widget", 0)
          problems << "gadget as widget gave #{refused}" unless refused == [-1, 0, false]
          forged = VelquinCross.unwrap(as_widget, "_p_Widget", 0)
          problems << "widget tag gave #{forged}" unless forged == [-1, 0, false]
          problems << "gadget as gadget" unless VelquinCross.unwrap(plain, "_p_Gadget", 0) == [0, own, false]
          sprocket_refused = VelquinCross.unwrap(mine, "_p_Widget", 0)
          problems << "sprocket as widget gave #{sprocket_refused}" unless sprocket_refused == [-1, 0, false]
          problems << "sprocket as sprocket" unless VelquinCross.unwrap(mine, "_p_Sprocket", 0) == [0, mine_address, false]
          break if problems.size >= 5
        end
        IO.for_fd(done_fd, autoclose: false).syswrite(".")
        problems
      end
    end
    reorders = 0
    finished = 0
    wrong = nil
    while finished < RACTORS
      object, wanted = reorders.even? ? [gadget, part] : [sprocket, sprocket_address]
      got = VelquinCross.unwrap(object, "_p_Widget", 0).first(2)
      wrong ||= got unless got == [0, wanted]
      reorders += 1
      dots = done_reader.read_nonblock(RACTORS, exception: false)
      finished += dots.size if dots.is_a?(String)
    end
    found = ractors.map { |r| RactorResult.of(r) }
    done_reader.close
    done_writer.close
    assert_nil wrong, "a reorder on the main Ractor gave a wrong pointer"
    assert_equal [[]] * RACTORS, found
    assert_operator reorders, :>, 0
    inconsistent = type_entries.reject { |_, address, _| VelquinCross.casts_consistent?(address) }.map(&:first)
    assert_empty inconsistent, "cast lists with broken links"
    assert_equal %w[_p_Gadget _p_Sprocket _p_Widget], casts_of("_p_Widget").sort
  end

  # Tracking belongs to the main Ractor: a tracked wrap or a lookup elsewhere raises Ractor::UnsafeError
  # naming tracking, before anything is touched; the main Ractor still finds its own entries.
  def test_tracking_is_main_ractor_only
    widget = EARLY_WIDGETS.fetch(40)
    address = VelquinCross.unwrap(widget, nil, 0)[1]
    got = in_ractors(address) do |n, address|
      [-> { VelquinCross.widget(41 + n) }, -> { VelquinCross.tracking_lookup(address) }].map do |call|
        call.call
        :returned
      rescue Ractor::UnsafeError => e
        [e.class.name, e.message.match?(/\bobject tracking\b/), e.message.include?("main Ractor")]
      end
    end
    assert_equal [[["Ractor::UnsafeError", true, true]] * 2] * RACTORS, got
    assert_same widget, VelquinCross.widget(40)
    assert_same widget, VelquinCross.tracking_lookup(address)
  end

  # Wrappers of tracked widgets made at load, found through tracking while alive, dropped in a frame of
  # their own; their addresses.
  def drop_tracked_widgets(indices)
    widgets = indices.map { |i| EARLY_WIDGETS.delete(i) }
    addresses = widgets.map { |w| VelquinCross.unwrap(w, nil, 0)[1] }
    assert_equal widgets, addresses.map { |a| VelquinCross.tracking_lookup(a) }
    addresses
  end

  # Tracked wrappers collected by a GC that a Ractor runs leave no entry behind: the main Ractor
  # removes what free functions on other threads queued before its next tracking operation.
  def test_tracked_wrappers_collected_anywhere_leave_no_entry
    addresses = drop_tracked_widgets(50...58)
    in_ractors(ROUNDS * 4) do |_, rounds|
      Array.new(rounds) { VelquinWrp::TestIF.new }
      GC.start
    end
    settle_gc
    assert_equal [nil] * addresses.size, addresses.map { |a| VelquinCross.tracking_lookup(a) }
    trackings = SWIG.instance_variable_get(:@__trackings__)
    assert_empty addresses.map { |a| VelquinCross.pointer_key(a) } & trackings.keys
  end

  # A TestIF is not shareable, so Ractor.new copies it: 3.1 copies as dup does (an empty wrapper, whose
  # first call raises ObjectPreviouslyDeleted), 3.3 and 3.4 refuse to copy it.
  def test_moving_a_testif_into_a_ractor
    t = VelquinWrp::TestIF.new
    if RUBY_VERSION >= "3.3"
      e = assert_raises(Ractor::Error) { Ractor.new(t) { |x| x } }
      assert_equal "can not copy VelquinWrp::TestIF object.", e.message
    else
      copy = Ractor.new(t) do |x|
        x.plus_int(1, 2)
      rescue RuntimeError => error
        [error.class.name, error.message.start_with?("Expected argument 0 of type TestIF *")]
      end
      got = RactorResult.of(copy)
      assert_equal ["ObjectPreviouslyDeleted", true], got
    end
    assert_equal 3, t.plus_int(1, 2), "the original stays usable"
  end

  # Once a Ractor has started, Ruby 3.1 refuses a new tracked wrapper with Ractor::UnsafeError before
  # anything is made, and still finds a live one; later Rubies make it.
  def test_a_new_tracked_wrapper_after_a_ractor_started
    in_ractors { 1 }
    made = begin
      VelquinCross.widget(59)
      "made"
    rescue Ractor::UnsafeError => e
      e.message
    end
    assert_equal RUBY_VERSION < "3.2" ? REFUSED_ONCE_RACTORS_RAN : "made", made
    assert_same EARLY_WIDGETS.fetch(40), VelquinCross.widget(40)
  end
end
