# Shared set-up of the Ruby suites: load paths, fresh interpreters, and the stand-in's test hooks.
require "minitest/autorun"
require "json"
require "open3"
require "rbconfig"
require_relative "velquin_hooks"
require_relative "ractor_result"

module VelquinTest
  LIB_DIR = VelquinHooks::LIB_DIR
  RUBY = ENV.fetch("RUBY", RbConfig.ruby)
  $LOAD_PATH.unshift(LIB_DIR)

  Hooks = VelquinHooks
  # Child interpreters that collect Ractors' results require this file.
  RACTOR_RESULT = File.expand_path("ractor_result.rb", __dir__)
  # Child interpreters that count destroys require this one (test/ruby/deferred_frees.rb).
  DEFERRED_FREES = File.expand_path("deferred_frees.rb", __dir__)
  # A build following Ruby 4.1's rules on 3.x (VELQUIN_RUBY41_RULES): CTest says so.
  RUBY41_RULES = ENV["VELQUIN_RUBY41_RULES"] == "1"
  # Where only the main Ractor may define top-level classes, the error classes are defined at load.
  ERROR_CLASSES_AT_LOAD = RUBY_VERSION >= "4.1" || RUBY41_RULES

  module_function

  # Runs code in a new interpreter with warnings on; returns [stdout, stderr, success].
  def run_fresh(code, *flags)
    out, err, status = Open3.capture3(RUBY, "-w", "-I", LIB_DIR, *flags, "-e", code)
    [out, err, status.success?]
  end

  # Runs code in a new interpreter after requiring json; asserts that it ran without a warning and returns
  # what it printed, parsed.
  def run_fresh_json(code, *flags)
    out, err, ok = run_fresh("require 'json'\n#{code}", *flags)
    assert ok, "child failed:\n#{err}"
    assert_equal "", err, "child warned"
    JSON.parse(out)
  end

  # ObjectPreviouslyDeleted exists before 4.1 only once raised, so it is not named before the call.
  def assert_object_deleted(&block)
    e = assert_raises(RuntimeError, &block)
    assert_equal "ObjectPreviouslyDeleted", e.class.name
    e
  end

  def settle_gc = Hooks.settle_gc

  SOURCES_TXT = File.expand_path("../../sources.txt", __dir__)
  # The types the module lists beside its classes (pointer_types in binding/velquinWrp.h), mangled.
  POINTER_TYPES_WITHOUT_CLASS = %w[_p_char].freeze

  # The paths of one group of sources.txt.
  def source_group(group)
    File.readlines(SOURCES_TXT).map(&:split).select { |line| line.first == group }.map(&:last)
  end

  # The classes the loaded extension defines under VelquinWrp, by name.
  def bound_class_names
    require "velquinWrp"
    VelquinWrp.constants.select { |name| VelquinWrp.const_get(name).is_a?(Class) }.map(&:to_s).sort
  end

  # The pointer classes of the loaded extension's types under SWIG: one for each bound class (whose
  # mangled name is _p_ and its name) and one for each other listed type.
  def pointer_class_names
    (bound_class_names.map { |name| "TYPE_p_#{name}" } + POINTER_TYPES_WITHOUT_CLASS.map { |m| "TYPE#{m}" }).sort
  end

  # The mangled names of the module's types in the order of its type table (sorted by byte): one for each
  # bound class and one for each other listed type.
  def module_type_names
    (bound_class_names.map { |name| "_p_#{name}" } + POINTER_TYPES_WITHOUT_CLASS).sort
  end

  # The exact text of an argument error, as every wrapper composes it.
  def argument_text(argn, type, given_class, inspected, method)
    "Expected argument #{argn} of type #{type}, but got #{given_class} #{inspected}\n\tin SWIG method '#{method}'"
  end

  # Source for a fresh interpreter: VerifyCompaction.call compacts with a doubled heap, moving objects
  # toward empty pages. The heap keyword is expand_heap: where the interpreter takes it (double_heap:
  # warns "deprecated" on 3.3) and double_heap: where it rejects it (3.1); the first call finds out.
  VERIFY_COMPACTION = <<~'RUBY'
    module VerifyCompaction
      @keyword = :expand_heap

      def self.call
        GC.verify_compaction_references(toward: :empty, @keyword => true)
      rescue ArgumentError => e
        raise unless @keyword == :expand_heap && e.message.include?("expand_heap")
        @keyword = :double_heap
        retry
      end
    end
  RUBY
end

# GC pressure and sanitizer runs: the same suites, with every allocation collecting, or fewer rounds.
module VelquinTest
  GC_STRESS = !ENV.fetch("VELQUIN_GC_STRESS", "").empty?
  SANITIZED = !ENV.fetch("VELQUIN_SANITIZED", "").empty?
  # Factor on the suites' own time limits, for runs much slower than native ones (under emulation).
  TIME_SCALE = Integer(ENV.fetch("VELQUIN_TIME_SCALE", "1"))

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
