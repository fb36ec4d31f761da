# Shared set-up of the Ruby suites: load paths, fresh interpreters, and the stand-in's test hooks.
require "minitest/autorun"
require "open3"
require "rbconfig"
require "fiddle"

module VelquinTest
  LIB_DIR = File.expand_path(ENV.fetch("VELQUIN_LIB_DIR", File.join(__dir__, "..", "..", "build", "lib")))
  RUBY = ENV.fetch("RUBY", RbConfig.ruby)
  $LOAD_PATH.unshift(LIB_DIR)

  # The stand-in library is already loaded by the extension; this opens the same copy.
  module Hooks
    LIB = Fiddle.dlopen(File.join(LIB_DIR, "libvelquin.so"))
    LIVE = Fiddle::Function.new(LIB["velquin_live_objects"], [], Fiddle::TYPE_LONG)
    LAST_ARGS = Fiddle::Function.new(LIB["velquin_last_text_args"], [Fiddle::TYPE_VOIDP, Fiddle::TYPE_VOIDP],
                                     Fiddle::TYPE_VOID)
    THROW_NEXT = Fiddle::Function.new(LIB["velquin_throw_next"], [Fiddle::TYPE_INT], Fiddle::TYPE_VOID)
    THROW = { none: 0, bad_alloc: 1, runtime_error: 2, int: 3 }.freeze

    module_function

    def live_objects = LIVE.call

    # Addresses of the two pointers the last plus_char call received (0 for null).
    def last_text_args
      first = Fiddle::Pointer.malloc(Fiddle::SIZEOF_VOIDP, Fiddle::RUBY_FREE)
      second = Fiddle::Pointer.malloc(Fiddle::SIZEOF_VOIDP, Fiddle::RUBY_FREE)
      LAST_ARGS.call(first, second)
      [first.ptr.to_i, second.ptr.to_i]
    end

    def throw_next(kind) = THROW_NEXT.call(THROW.fetch(kind))
  end

  module_function

  # Runs code in a new interpreter with warnings on; returns [stdout, stderr, success].
  def run_fresh(code, *flags)
    out, err, status = Open3.capture3(RUBY, "-w", "-I", LIB_DIR, *flags, "-e", code)
    [out, err, status.success?]
  end

  # ObjectPreviouslyDeleted exists only once raised, so it cannot be named before the call.
  def assert_object_deleted(&block)
    e = assert_raises(RuntimeError, &block)
    assert_equal "ObjectPreviouslyDeleted", e.class.name
    e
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
end

# GC pressure and sanitizer runs: the same suites, with every allocation collecting, or fewer rounds.
module VelquinTest
  GC_STRESS = !ENV.fetch("VELQUIN_GC_STRESS", "").empty?
  SANITIZED = !ENV.fetch("VELQUIN_SANITIZED", "").empty?

  # Turned on from before setup to after teardown, so minitest's own bookkeeping runs at normal speed.
  module StressEachTest
    def before_setup
      super
      GC.stress = true
    end

    def after_teardown
      GC.stress = false
      super
    end
  end
  Minitest::Test.prepend(StressEachTest) if GC_STRESS

  module_function

  # Repetitions for a soak loop: the full count normally, fewer when each step is much slower.
  def rounds(normal, sanitized:, stressed:)
    count = normal
    count = [count, sanitized].min if SANITIZED
    count = [count, stressed].min if GC_STRESS
    count
  end
end
