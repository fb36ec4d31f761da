# Shared set-up of the soak scripts: the built extensions, the stand-in's hooks, GC settling and RSS.
require_relative "../test/ruby/velquin_hooks"

module Soak
  LIB_DIR = VelquinHooks::LIB_DIR
  $LOAD_PATH.unshift(LIB_DIR)
  require "velquinWrp"
  require "velquinCross"

  Hooks = VelquinHooks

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

  def settle_gc = Hooks.settle_gc

  def rss_kb
    File.read("/proc/self/status")[/^VmRSS:\s+(\d+)\s+kB/, 1].to_i
  end
end
