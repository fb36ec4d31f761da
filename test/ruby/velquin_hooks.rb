# The stand-in library's test hooks through Fiddle, and GC settling: shared by the suites and the soak scripts.
require "fiddle"
require_relative "deferred_frees"

module VelquinHooks
  LIB_DIR = File.expand_path(ENV.fetch("VELQUIN_LIB_DIR", File.join(__dir__, "..", "..", "build", "lib")))
  # The extension loads the same copy; opening it here shares its counters.
  LIB = Fiddle.dlopen(File.join(LIB_DIR, "libvelquin.so"))
  LIVE = Fiddle::Function.new(LIB["velquin_live_objects"], [], Fiddle::TYPE_LONG)
  LAST_ARGS = Fiddle::Function.new(LIB["velquin_last_text_args"], [Fiddle::TYPE_VOIDP, Fiddle::TYPE_VOIDP],
                                   Fiddle::TYPE_VOID)
  THROW_NEXT = Fiddle::Function.new(LIB["velquin_throw_next"], [Fiddle::TYPE_INT], Fiddle::TYPE_VOID)
  THROW = { none: 0, bad_alloc: 1, runtime_error: 2, int: 3 }.freeze

  module_function

  # Counts after the frees that a build following Ruby 4.1's rules keeps waiting (they run late, in batches).
  def live_objects
    DeferredFrees.release
    LIVE.call
  end

  # Addresses of the two pointers the last plus_char call received (0 for null).
  def last_text_args
    first = Fiddle::Pointer.malloc(Fiddle::SIZEOF_VOIDP, Fiddle::RUBY_FREE)
    second = Fiddle::Pointer.malloc(Fiddle::SIZEOF_VOIDP, Fiddle::RUBY_FREE)
    LAST_ARGS.call(first, second)
    [first.ptr.to_i, second.ptr.to_i]
  end

  def throw_next(kind) = THROW_NEXT.call(THROW.fetch(kind))

  # Collects until the count of live objects stops falling; the conservative stack scan may keep a few.
  def settle_gc
    previous = nil
    5.times do
      GC.start(full_mark: true, immediate_sweep: true)
      current = live_objects
      break if current == previous
      previous = current
    end
  end
end
