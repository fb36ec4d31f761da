# Shared by the suites whose children load the cross-module test extension after velquinWrp: the load paths
# of its builds, and a child run with one of them.
require_relative "helper"
require "json"

module ReaderModules
  include VelquinTest

  OTHER_MODE_DIR = ENV.fetch("VELQUIN_OTHER_MODE_DIR", "")

  # The test module of this build's object mode, and of the other one where the interpreter has both:
  # label => load path.
  def reader_modules
    modules = { "velquinCross, same mode" => [] }
    modules["velquinCross, other mode"] = [OTHER_MODE_DIR] unless OTHER_MODE_DIR.empty?
    modules
  end

  # Child-side: a module's load, "loaded" or the message of the TypeError it raised.
  LOAD_ERROR = <<~'RUBY'
    def load_error(feature)
      require feature
      "loaded"
    rescue TypeError => e
      e.message
    end
  RUBY

  # load_error and the suite's child-side definitions, then code, in a fresh interpreter with the load path;
  # what it printed, parsed.
  def child_with(definitions, code, load_path)
    run_fresh_json("#{LOAD_ERROR}#{definitions}#{code}", *load_path.flat_map { |dir| ["-I", dir] })
  end
end
