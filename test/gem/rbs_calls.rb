# Run by rbs_runtime.sh under test/ruby/rbs_setup.rb's hooks: calls each method of each bound class once on
# a new object, with arguments made from its own signature (an Integer for Integer, a String for String,
# true for bool, the first of a union), so that a method no suite calls yet still has its result checked
# against sig/. The signatures are read from the folder the hooks check against.
require "rbs"

SIG_DIR = ENV.fetch("RBS_TEST_OPT")[/-I (\S+)/, 1]
LOADER = RBS::EnvironmentLoader.new.tap { |l| l.add(path: Pathname(SIG_DIR)) }
BUILDER = RBS::DefinitionBuilder.new(env: RBS::Environment.from_loader(LOADER).resolve_type_names)
SAMPLES = { "::Integer" => 6, "::String" => "ab" }.freeze

# A value of the type, or :none where there is no obvious one.
def sample(type)
  case type
  when RBS::Types::ClassInstance then SAMPLES.fetch(type.name.to_s, :none)
  when RBS::Types::Bases::Bool then true
  when RBS::Types::Bases::Nil then nil
  when RBS::Types::Optional then sample(type.type)
  when RBS::Types::Union then type.types.map { |t| sample(t) }.find { |v| v != :none } || :none
  else :none
  end
end

# The arguments of the method's first overload, or nil where one has no sample.
def arguments(definition, name)
  method = definition.methods[name] or return nil
  values = method.method_types.first.type.required_positionals.map { |param| sample(param.type) }
  values.include?(:none) ? nil : values
end

# The bound methods that sig/ declares on their class itself (not an inherited initialize), for the run to tell
# a method without a signature from one that no call checked.
def log_signed(klass, definition)
  log = ENV.fetch("RBS_CHECKED_LOG", "")
  return if log.empty?

  names = (klass.public_instance_methods(false) + [:initialize]).select do |m|
    definition.methods[m]&.defined_in&.to_s == "::#{klass.name}"
  end
  File.write(log, names.map { |m| "signed #{klass.name}##{m}\n" }.join, mode: "a")
end

VelquinTest.bound_class_names.map { |name| VelquinWrp.const_get(name) }.each do |klass|
  definition = BUILDER.build_instance(RBS::TypeName.new(name: klass.name.split("::").last.to_sym,
                                                        namespace: RBS::Namespace.parse("::VelquinWrp")))
  log_signed(klass, definition)
  init = arguments(definition, :initialize) or next
  object = klass.new(*init)
  klass.public_instance_methods(false).sort.each do |m|
    args = arguments(definition, m) or next
    begin
      object.public_send(m, *args)
    rescue StandardError => e
      warn "#{klass}##{m}(#{args.map(&:inspect).join(', ')}) raised #{e.class}: its signature is not checked here"
    end
  end
end
puts "rbs calls made"
