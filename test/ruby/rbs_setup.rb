# Loaded with -r before a suite: RBS's runtime type check of the extension's classes against sig/.
# rbs/test/setup installs its hooks when a class body ends in Ruby (a TracePoint on :end); classes
# defined in C never end one, so they are reopened here, after the extension is loaded. Only this
# interpreter is checked, not the fresh ones a suite starts.
ENV["RBS_TEST_TARGET"] ||= "VelquinWrp::*,SWIG::*"
ENV["RBS_TEST_OPT"] ||= "-I #{File.expand_path('../../sig', __dir__)}"
ENV["RBS_TEST_LOGLEVEL"] ||= "warn"
require "rbs/test/setup"
require_relative "helper"
require "velquinWrp"

module VelquinWrp
  class TestIF
  end
end

# A run that hooked nothing would check nothing and pass.
hooked = ObjectSpace.each_object(RBS::Test::Tester).flat_map(&:targets).map(&:to_s)
abort "rbs: no hooks on VelquinWrp::TestIF (hooked: #{hooked.inspect})" unless hooked.include?("VelquinWrp::TestIF")
