# Loaded with -r before a suite: RBS's runtime type check of the extension's classes against sig/.
# rbs/test/setup installs its hooks when a class body ends in Ruby (a TracePoint on :end); classes
# defined in C never end one, so every class the loaded extension binds is reopened here. Only this
# interpreter is checked, not the fresh ones a suite starts.
#
# A call that raised is the extension rejecting its arguments, which the suites do on purpose: only calls
# that returned are checked. The bound methods, and each one checked, are appended to RBS_CHECKED_LOG, when set, so that a run
# over the suites can tell which methods no call checked.
ENV["RBS_TEST_TARGET"] ||= "VelquinWrp::*,SWIG::*"
ENV["RBS_TEST_OPT"] ||= "-I #{File.expand_path('../../sig', __dir__)}"
ENV["RBS_TEST_LOGLEVEL"] ||= "warn"
require "rbs/test/setup"
require_relative "helper"
require "velquinWrp"

module VelquinRbsCheck
  CHECKED = {}  # filled as calls return
  LOG = ENV.fetch("RBS_CHECKED_LOG", "")

  def call(receiver, trace)
    return if trace.method_call.exception?

    super
    name = "#{self_class.name}#{format_method_name(trace.method_name)}"
    return if CHECKED[name]

    CHECKED[name] = true
    File.write(LOG, "checked #{name}\n", mode: "a") unless LOG.empty?
  end

  # The methods a run over the suites must check: every bound class's public ones and initialize.
  def self.log_methods(classes)
    return if LOG.empty?

    names = classes.flat_map { |c| (c.public_instance_methods(false) + [:initialize]).map { |m| "bound #{c.name}##{m}\n" } }
    File.write(LOG, names.join, mode: "a")
  end
end
RBS::Test::Tester::MethodCallTester.prepend(VelquinRbsCheck)

# Listed before reopening, which adds the hooks' aliases.
VelquinRbsCheck.log_methods(VelquinTest.bound_class_names.map { |name| VelquinWrp.const_get(name) })
VelquinTest.bound_class_names.each { |name| VelquinWrp.module_eval("class #{name}; end", __FILE__, __LINE__) }

# A run that hooked nothing would check nothing and pass.
hooked = ObjectSpace.each_object(RBS::Test::Tester).flat_map(&:targets).map(&:to_s)
unhooked = VelquinTest.bound_class_names.map { |name| "VelquinWrp::#{name}" } - hooked
abort "rbs: no hooks on #{unhooked.join(', ')} (hooked: #{hooked.inspect}); is each in its sig/<class>.rbs?" unless unhooked.empty?
