# The test-only release of the frees that a build following Ruby 4.1's rules (VELQUIN_RUBY41_RULES) keeps
# waiting, as 4.1 runs them late and in batches: suites that count destroys release them first. Each copy
# of the runtime defines its release on its module; other builds define none, and this does nothing.
# Plain Ruby with no other require, so that child interpreters load it with -r as well.
module DeferredFrees
  MODULES = %i[VelquinWrp VelquinCross].freeze

  module_function

  def release
    MODULES.each do |name|
      next unless Object.const_defined?(name)
      mod = Object.const_get(name)
      mod.singleton_class.private_instance_methods(false).grep(/\Arelease_deferred_frees_/).each { |m| mod.__send__(m) }
    end
    nil
  end
end
