# frozen_string_literal: true

module VelquinWrp
  # The version of velquinWrp, as the gem and the loaded extension carry it ("0.1.0").
  VERSION = "0.1.0" unless const_defined?(:VERSION, false)
end

# The gem's version, read by the gemspec. The extension compiles the same string in (extconf.rb and
# CMakeLists.txt take it from this file), so `require "velquinWrp"` defines VERSION on every route; the guard
# keeps this file quiet when the extension came first. This note follows the module: YARD and rdoc would take a
# comment before it for the module's description.
