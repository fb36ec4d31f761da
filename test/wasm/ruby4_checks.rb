# Run inside real Ruby 4.0.0 and 4.1.0dev (test/wasm/ruby4.js): every project file given compiles, the
# Ractor result helper and README's example pick Ractor#value, and the platform gem's loader refuses this
# Ruby naming the Rubies it carries. Prints nothing; gives JSON of what it found.
require "js"
require "json"

given = JS.global[:velquinSources]
sources = Array.new(given[:length].to_i) { |i| [given[i][0].to_s, given[i][1].to_s] }.to_h
failures = []
failures << "RUBY_VERSION is #{RUBY_VERSION}" unless RUBY_VERSION.match?(Regexp.new(JS.global[:velquinVersion].to_s))

compiled = sources.count do |file, text|
  next false unless file.end_with?(".rb", "Rakefile", "Gemfile", ".gemspec")
  RubyVM::InstructionSequence.compile(text, file, file)
  true
rescue SyntaxError => e
  failures << "#{file} does not compile: #{e.message.lines.first(3).join.strip}"
  true
end

# 4.0 removed Ractor#take; Ractor.new itself raises NotImplementedError here, so the choice is what is checked.
failures << "Ractor#take is still defined" if Ractor.method_defined?(:take)
failures << "Ractor#value is not defined" unless Ractor.method_defined?(:value)
eval(sources.fetch("test/ruby/ractor_result.rb"), TOPLEVEL_BINDING, "test/ruby/ractor_result.rb") # rubocop:disable Security/Eval
failures << "RactorResult takes with #{RactorResult::TAKE}" unless RactorResult::TAKE == :value
readme_choice = sources.fetch("README.md")[/^ractors\.map\(&(\(.*?\))\)/, 1]
if readme_choice.nil?
  failures << "README.md's Ractor example has no ractors.map(&(...)) line"
elsif (picked = eval(readme_choice)) != :value # rubocop:disable Security/Eval
  failures << "README.md's Ractor example takes with #{picked.inspect}"
end

expected = "velquinWrp: this platform gem carries builds for Ruby 3.1, 3.3, 3.4, not for Ruby #{RUBY_VERSION}."
begin
  require "/gem/lib/velquinWrp"
  failures << "the platform gem's loader loaded on Ruby #{RUBY_VERSION}"
rescue LoadError => e
  failures << "the platform gem's loader said: #{e.message}" unless e.message.start_with?(expected)
end

JSON.dump(description: RUBY_DESCRIPTION, compiled: compiled, failures: failures)
