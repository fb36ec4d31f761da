# Requiring the extension again after Ruby code removed its class or its module: the interpreter runs the
# entry point again in the same loaded image, which binds a new class. Every class the module ever bound
# stays its own, so old objects, objects the old class still makes, and new ones all work and are freed.
require_relative "reload_children"

class ReloadTest < Minitest::Test
  include ReloadChildren

  REMOVALS = { "TestIF" => "VelquinWrp.send(:remove_const, :TestIF)",
               "VelquinWrp" => "Object.send(:remove_const, :VelquinWrp)" }.freeze

  def child(code) = run_fresh_json("require #{HOOKS_RB.dump}\n#{code}")

  # For each removal: a child that loads CALLS, requires the extension and runs body, in which %<removal>s
  # stands for the removal's code; yields the removal's label and what the child printed.
  def after_each_removal(body)
    REMOVALS.each do |label, removal|
      yield label, child(%(#{CALLS}require "velquinWrp"\n#{format(body, removal: removal.dump)}))
    end
  end

  # Each object's results, or the class and message of what its first call raised.
  CALLS = <<~'RUBY'
    def calls(object)
      [object.plus_int(2, 3), object.plus_char("ab", "cd")]
    rescue StandardError => e
      [e.class.name, e.message]
    end

    def reload(removal)
      eval(removal)
      $LOADED_FEATURES.reject! { |feature| File.basename(feature) == "velquinWrp.so" }
      require "velquinWrp"
    end
  RUBY

  def test_objects_of_every_class_bound_work_after_a_reload
    after_each_removal(<<~RUBY) do |label, r|
      classes = [VelquinWrp::TestIF]
      objects = { "made before" => VelquinWrp::TestIF.new }
      2.times do |n|
        reloaded = reload(%<removal>s)
        raise "reload \#{n} returned \#{reloaded.inspect}" unless reloaded
        classes << VelquinWrp::TestIF
        objects["made by class \#{n} after reload \#{n}"] = classes[n].new
        objects["made by the new class \#{n + 1}"] = VelquinWrp::TestIF.new
      end
      require "velquinWrp/ring"
      GC.start
      puts JSON.dump(calls: objects.transform_values { |o| calls(o) },
                     distinct: classes.uniq.size, names: classes.map(&:name).uniq,
                     problems: VelquinWrpRing.check, modules: VelquinWrpRing.modules.size)
    RUBY
      r["calls"].each { |made, result| assert_equal [5, "abcd"], result, "#{label} removed: object #{made}" }
      assert_equal [3, ["VelquinWrp::TestIF"]], r.values_at("distinct", "names"), label
      assert_equal [[], 1], r.values_at("problems", "modules"), label
    end
  end

  # The old class's objects, dropped after the reload, are freed; so are the new class's.
  def test_objects_of_an_old_class_are_freed
    after_each_removal(<<~RUBY) do |label, r|
      old = VelquinWrp::TestIF
      VelquinHooks.settle_gc
      before = VelquinHooks.live_objects
      #{OBJECTS}.times { old.new }
      reload(%<removal>s)
      #{OBJECTS}.times { old.new.plus_int(1, 2) }
      #{OBJECTS}.times { VelquinWrp::TestIF.new.plus_int(1, 2) }
      VelquinHooks.settle_gc
      puts JSON.dump(left: VelquinHooks.live_objects - before)
    RUBY
      assert_operator r["left"], :<=, 10, label
    end
  end

  # A class that was bound and then dropped from every constant is kept alive (a GC root), so that its
  # slot never holds another class whose objects would be taken for TestIF objects.
  def test_an_old_class_stays_alive_after_its_objects_are_gone
    after_each_removal(<<~RUBY) do |label, r|
      require "objspace"
      old = ObjectSpace::WeakMap.new
      old[:class] = VelquinWrp::TestIF
      reload(%<removal>s)
      5.times { GC.start(full_mark: true, immediate_sweep: true) }
      survivor = old[:class]
      puts JSON.dump(alive: !survivor.nil?, calls: survivor ? calls(survivor.new) : nil)
    RUBY
      assert_equal [true, [5, "abcd"]], r.values_at("alive", "calls"), label
    end
  end
end
