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

  # Source for a fresh interpreter: VerifyCompaction.call, also used by the verify level here.
  VERIFY_COMPACTION = File.read(File.expand_path("verify_compaction.rb", __dir__))
end

# GC levels and sanitizer runs: the same suites with the collector pressed or checked around each test
# (VELQUIN_TEST_GC), or with fewer rounds.
#   stress   every allocation inside a test collects (GC.stress)
#   compact  GC.compact after each test, so that every object still referenced has to survive a move
#   verify   GC.verify_internal_consistency after each test, which reports a missed write barrier
#            ("WB miss") with a [BUG]; every 20 tests GC.verify_compaction_references as well
module VelquinTest
  GC_LEVELS = %w[stress compact verify].freeze
  GC_LEVEL = ENV.fetch("VELQUIN_TEST_GC", "")
  unless GC_LEVEL.empty? || GC_LEVELS.include?(GC_LEVEL)
    abort "VELQUIN_TEST_GC=#{GC_LEVEL}: expected one of #{GC_LEVELS.join(', ')}"
  end
  abort "VELQUIN_GC_STRESS is gone: set VELQUIN_TEST_GC=stress" unless ENV.fetch("VELQUIN_GC_STRESS", "").empty?
  GC_STRESS = GC_LEVEL == "stress"
  # An interpreter built with RGENGC_CHECK_MODE verifies the heap at every collection by itself; a suite's
  # own GC.stress variants cost 60 times their time there and are left to the other interpreters.
  GC_CHECKING = GC::OPTS.include?("RGENGC_CHECK_MODE")
  SANITIZED = !ENV.fetch("VELQUIN_SANITIZED", "").empty?
  # Factor on the suites' own time limits, for runs much slower than native ones (under emulation).
  TIME_SCALE = Integer(ENV.fetch("VELQUIN_TIME_SCALE", "1"))
  VERIFY_COMPACTION_EVERY = 20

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

  # After teardown, so that what the test left behind is collected and moved too.
  module CompactEachTest
    def after_teardown
      super
      GC.compact
    end
  end

  module VerifyEachTest
    @tests = 0

    def self.verify
      GC.verify_internal_consistency
      @tests += 1
      VerifyCompaction.call if (@tests % VERIFY_COMPACTION_EVERY).zero?
    end

    def after_teardown
      super
      VerifyEachTest.verify
    end
  end

  case GC_LEVEL
  when "stress" then Minitest::Test.prepend(StressEachTest)
  when "compact" then Minitest::Test.prepend(CompactEachTest)
  when "verify"
    require_relative "verify_compaction"
    Minitest::Test.prepend(VerifyEachTest)
  end

  module_function

  # Repetitions for a soak loop: the full count normally, fewer when each step is much slower.
  def rounds(normal, sanitized:, stressed:)
    count = normal
    count = [count, sanitized].min if SANITIZED
    count = [count, stressed].min if GC_STRESS
    count
  end
end
