# A load that Ruby code interrupts: a hook raising at any point of the load that Ruby can hook (a class
# made, a constant set, a method defined). The objects made in between are freed, and the retried
# require defines everything a clean load does.
require_relative "reload_children"

class InterruptedLoadTest < Minitest::Test
  include ReloadChildren

  # Child-side: calls $on_hook with (kind, name) for every class made, constant set and method defined
  # afterwards. const_added exists from Ruby 3.2.
  LOAD_HOOKS = <<~'RUBY'
    def Object.inherited(klass)
      super
      $on_hook.call("inherited", klass.name)
    end
    Module.prepend(Module.new do
      def method_added(name)
        super
        $on_hook.call("method_added", "#{self}##{name}")
      end

      def const_added(name)
        super
        $on_hook.call("const_added", equal?(Object) ? name.to_s : "#{self}::#{name}")
      end
    end)
  RUBY

  # Child-side: the require a hook interrupts; first is what it raised.
  INTERRUPTED_REQUIRE = <<~'RUBY'
    first = begin
      require "velquinWrp"
    rescue IOError => e
      e.message
    end
  RUBY

  # Child-side: what the loaded extension defines, as a clean load leaves it.
  DEFINED = <<~'RUBY'
    def defined_by_load
      classes = VelquinWrp.constants.sort.map { |c| VelquinWrp.const_get(c) }.grep(Class)
      { constants: VelquinWrp.constants.sort.map(&:to_s),
        classes: classes.to_h { |k| [k.name, [k.public_instance_methods(false).sort, k.private_instance_methods(false).sort]] },
        swig: SWIG.constants.sort.map { |c| [c, SWIG.const_get(c).superclass.name, SWIG.const_get(c).respond_to?(:new)] },
        anchor: $swig_runtime_data_type_pointer4.class.name }
    end
  RUBY

  def child(code) = run_fresh_json("require #{HOOKS_RB.dump}\n#{DEFINED}#{code}")

  # Every hook a clean load fires, in order, and what that load defines.
  def clean_load
    @clean_load ||= child(<<~RUBY)
      hooks = []
      $on_hook = ->(kind, name) { hooks << [kind, name] }
      #{LOAD_HOOKS}
      require "velquinWrp"
      puts JSON.dump(hooks: hooks, defined: defined_by_load)
    RUBY
  end

  def test_a_clean_load_fires_every_kind_of_hook
    kinds = clean_load["hooks"].map(&:first).uniq
    expected = %w[inherited method_added]
    expected << "const_added" if Module.private_method_defined?(:const_added)
    assert_equal expected.sort, kinds.sort
  end

  # For each hook of a clean load: that hook raises once; the objects that the classes made so far
  # can make are dropped; the retried require defines what a clean load does, and leaks nothing.
  def test_a_load_interrupted_at_any_hook_is_completed_by_its_retry
    clean = clean_load
    clean["hooks"].each_with_index do |(kind, name), at|
      r = child(<<~RUBY)
        $fired = false
        $on_hook = lambda do |kind, name|
          next if $fired || [kind, name] != [#{kind.dump}, #{name.dump}]
          $fired = true
          raise IOError, "interrupted"
        end
        #{LOAD_HOOKS}
        #{INTERRUPTED_REQUIRE}
        # What the broken load left usable meanwhile: instances of its classes, dropped at once.
        classes = defined?(VelquinWrp) ? VelquinWrp.constants.map { |c| VelquinWrp.const_get(c) }.grep(Class) : []
        VelquinHooks.settle_gc
        before = VelquinHooks.live_objects
        classes.each do |k|
          #{OBJECTS}.times { k.new }
        rescue StandardError
          nil
        end
        made = VelquinHooks.live_objects - before
        second = require "velquinWrp"
        VelquinHooks.settle_gc
        left_between = VelquinHooks.live_objects - before
        t = VelquinWrp::TestIF.new
        sums = [t.plus_int(2, 3), t.plus_char("ab", "cd")] rescue [$!.class.name]
        #{OBJECTS}.times { VelquinWrp::TestIF.new }
        t = nil
        VelquinHooks.settle_gc
        puts JSON.dump(first: first, second: second, made: made, left_between: left_between,
                       left_after: VelquinHooks.live_objects - before, sums: sums, defined: defined_by_load)
      RUBY
      label = "#{kind} #{name} (hook #{at})"
      assert_equal ["interrupted", true], [r["first"], r["second"]], label
      assert_operator r["left_between"], :<=, 10, "#{label}: objects made before the retry (#{r['made']}) are freed"
      assert_operator r["left_after"], :<=, 10, "#{label}: objects made after the retry are freed"
      assert_equal clean["defined"], r["defined"], "#{label}: the retry defines what a clean load does"
      assert_equal [5, "abcd"], r["sums"], label
    end
  end

  # A method_added hook that raises interrupts no binding: the load defines every method, in table
  # order, each exactly once, and then raises what the hook raised; the retry defines none again.
  def test_a_retry_defines_exactly_the_methods_still_missing
    methods = clean_load["hooks"].select { |kind, _| kind == "method_added" }.map(&:last)
    refute_empty methods
    methods.each do |interrupted|
      r = child(<<~RUBY)
        added = []
        $fired = false
        $on_hook = lambda do |kind, name|
          next unless kind == "method_added"
          added << name
          next if $fired || name != #{interrupted.dump}
          $fired = true
          raise IOError, "interrupted"
        end
        #{LOAD_HOOKS}
        begin
          require "velquinWrp"
        rescue IOError
          added << :raised
        end
        require "velquinWrp"
        puts JSON.dump(added: added.map(&:to_s))
      RUBY
      assert_equal methods + ["raised"], r["added"], interrupted
    end
  end

  # Thread A's load raises in a hook while thread B waits on the same require, which Ruby then hands
  # to B without running the entry point again: B finds what a clean load defines, at the first hook of
  # each kind.
  def test_a_thread_waiting_on_an_interrupted_load_finds_every_class_whole
    clean = clean_load
    clean["hooks"].uniq(&:first).each do |kind, name|
      r = child(<<~RUBY)
        $fired = false
        $on_hook = lambda do |kind, name|
          next if $fired || [kind, name] != [#{kind.dump}, #{name.dump}]
          $fired = true
          # Ruby 3.1 warns of a circular require for any require of a feature being loaded.
          verbose = $VERBOSE
          $VERBOSE = nil
          $waiter = Thread.new { require "velquinWrp" }
          Thread.pass until $waiter.status == "sleep"
          $VERBOSE = verbose
          raise IOError, "interrupted"
        end
        #{LOAD_HOOKS}
        #{INTERRUPTED_REQUIRE}
        waiter = $waiter.value
        puts JSON.dump(first: first, waiter: waiter, defined: defined_by_load)
      RUBY
      label = "#{kind} #{name}"
      assert_equal "interrupted", r["first"], label
      assert_equal clean["defined"], r["defined"], "#{label}: the waiter finds every class whole"
    end
  end
end
