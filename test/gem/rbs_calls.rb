# Run by rbs_runtime.sh under test/ruby/rbs_setup.rb's hooks: calls each bound class's methods that take no
# arguments on a new object, so that a class no suite calls yet still has those signatures checked. The
# number of arguments a method takes is read from the ArgumentError of a call with too many, as
# docs_coverage.sh reads it.
PROBE = 41

def arity(klass, name)
  klass.instance_method(name).bind_call(klass.allocate, *Array.new(PROBE))
  PROBE
rescue ArgumentError => e
  Integer(e.message[/\Awrong # of arguments\(#{PROBE} for (\d+)\)\z/, 1] || -1)
rescue StandardError
  -1
end

VelquinTest.bound_class_names.map { |name| VelquinWrp.const_get(name) }.each do |klass|
  next unless arity(klass, :initialize).zero?

  object = klass.new
  klass.public_instance_methods(false).select { |m| arity(klass, m).zero? }.sort.each { |m| object.public_send(m) }
end
puts "rbs calls made"
