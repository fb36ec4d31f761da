# Shared set-up of the soak scripts: the built extensions, the stand-in's hooks, GC settling and RSS.
require "fiddle"

module Soak
  LIB_DIR = File.expand_path(ENV.fetch("VELQUIN_LIB_DIR", File.join(__dir__, "..", "build", "lib")))
  $LOAD_PATH.unshift(LIB_DIR)
  require "velquinWrp"
  require "velquinCross"

  # The stand-in library is already loaded by the extension; this opens the same copy.
  module Hooks
    LIB = Fiddle.dlopen(File.join(LIB_DIR, "libvelquin.so"))
    LIVE = Fiddle::Function.new(LIB["velquin_live_objects"], [], Fiddle::TYPE_LONG)
    THROW_NEXT = Fiddle::Function.new(LIB["velquin_throw_next"], [Fiddle::TYPE_INT], Fiddle::TYPE_VOID)
    THROW = { none: 0, bad_alloc: 1, runtime_error: 2, int: 3 }.freeze

    module_function

    def live_objects = LIVE.call
    def throw_next(kind) = THROW_NEXT.call(THROW.fetch(kind))
  end

  class Failure < StandardError; end

  module_function

  # A count from the command line or the environment, so make can scale every run.
  def count(name, default)
    text = ARGV.first || ENV[name]
    text ? Integer(text.delete("_")) : default
  end

  def expect(condition, what)
    raise Failure, what unless condition
  end

  # Runs the block, which must raise exactly klass (or the class of that name, for classes that
  # exist only once raised).
  def expect_raise(klass)
    yield
  rescue Exception => e
    ok = klass.is_a?(String) ? e.class.name == klass : e.instance_of?(klass)
    raise Failure, "expected #{klass}, got #{e.class}: #{e.message}" unless ok
  else
    raise Failure, "expected #{klass}, nothing raised"
  end

  # Collects until the count of live objects stops falling; the conservative stack scan may keep a few.
  def settle_gc
    previous = nil
    5.times do
      GC.start(full_mark: true, immediate_sweep: true)
      current = Hooks.live_objects
      break if current == previous
      previous = current
    end
  end

  def rss_kb
    File.read("/proc/self/status")[/^VmRSS:\s+(\d+)\s+kB/, 1].to_i
  end
end
