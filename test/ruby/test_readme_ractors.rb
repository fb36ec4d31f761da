# README.md's Ractors section names the Ractor-safe methods; the loaded extension says which they are: a
# method that is not raises Ractor::UnsafeError when called from another Ractor.
require_relative "helper"
require "json"

class ReadmeRactorsTest < Minitest::Test
  include VelquinTest

  README = File.expand_path("../../README.md", __dir__)

  # The backticked names before "are Ractor-safe" in the Ractors section, and that sentence's line number.
  def readme_names
    lines = File.readlines(README)
    start = lines.index { |l| l.start_with?("## Ractors") } or flunk "README.md has no '## Ractors' section"
    at = (start...lines.size).find { |i| lines[i].include?("are Ractor-safe") } or
      flunk "README.md's Ractors section has no sentence with 'are Ractor-safe'"
    [lines[at][/\A.*are Ractor-safe/].scan(/`([^`]+)`/).flatten.sort.uniq, at + 1]
  end

  # For each bound class and method, whether another Ractor may call it: "Class#method" => true or false.
  # The call is made on an allocated wrapper with no arguments, so that a safe method fails on its arity or
  # on the missing object, and touches nothing.
  def ractor_safety
    out, err, ok = run_fresh(<<~RUBY)
      Warning[:experimental] = false
      require "velquinWrp"
      require "json"
      classes = #{bound_class_names.inspect}.map { |name| VelquinWrp.const_get(name) }
      safety = classes.flat_map do |c|
        (c.public_instance_methods(false) + [:initialize]).map do |m|
          safe = Ractor.new(c, m) do |klass, name|
            klass.instance_method(name).bind_call(klass.allocate)
            true
          rescue Ractor::UnsafeError
            false
          rescue StandardError
            true
          end.take
          ["\#{c.name.split('::').last}#\#{m}", safe]
        end
      end
      puts JSON.dump(safety.to_h)
    RUBY
    assert ok, err
    JSON.parse(out)
  end

  def test_readme_names_the_ractor_safe_methods
    safety = ractor_safety
    refute_empty safety
    expected = safety.select { |_, safe| safe }.keys.flat_map do |key|
      klass, name = key.split("#")
      name == "initialize" ? ["#{klass}.new", "initialize"] : [name]
    end.sort.uniq
    names, line = readme_names
    assert_equal expected, names,
                 "README.md:#{line} lists the Ractor-safe methods; the loaded extension's are #{expected.inspect}: edit README.md"
  end
end
