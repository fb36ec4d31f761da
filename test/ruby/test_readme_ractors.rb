# README.md's Ractors section names the classes whose methods are Ractor-safe (each as `Name.new` and
# `Name`, for "every method of"); the loaded extension says which they are: a method that is not raises
# Ractor::UnsafeError when called from another Ractor. A new method needs no edit there; a new class that
# says it is Ractor-safe does.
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
    out, err, ok = run_fresh(<<~RUBY, "-r", RACTOR_RESULT)
      Warning[:experimental] = false
      require "velquinWrp"
      require "json"
      classes = #{bound_class_names.inspect}.map { |name| VelquinWrp.const_get(name) }
      safety = classes.flat_map do |c|
        (c.public_instance_methods(false) + [:initialize]).map do |m|
          probe = Ractor.new(c, m) do |klass, name|
            klass.instance_method(name).bind_call(klass.allocate)
            true
          rescue Ractor::UnsafeError
            false
          rescue StandardError
            true
          end
          safe = RactorResult.of(probe)
          ["\#{c.name.split('::').last}#\#{m}", safe]
        end
      end
      puts JSON.dump(safety.to_h)
    RUBY
    assert ok, err
    JSON.parse(out)
  end

  # The section's example, run as it stands on this Ruby: its last line gives the result its comment shows,
  # so it calls nothing this Ruby lacks (4.0 removed Ractor#take).
  def test_readme_example_gives_its_result
    section = File.read(README)[/^## Ractors\n.*?(?=^## )/m] or flunk "README.md has no '## Ractors' section"
    example = section[/^```ruby\n(.*?)^```/m, 1] or flunk "README.md's Ractors section has no Ruby example"
    *body, last = example.lines
    call, shown = last.split("# =>").map(&:strip)
    out, err, ok = run_fresh("require 'velquinWrp'\n#{body.join}p(#{call})")
    assert ok, err
    assert_equal shown, out.chomp
  end

  def test_readme_names_the_ractor_safe_classes
    by_class = ractor_safety.group_by { |key, _| key.split("#").first }.transform_values { |v| v.map(&:last).uniq }
    refute_empty by_class
    mixed = by_class.select { |_, safe| safe.size > 1 }.keys
    assert_empty mixed, "some methods of #{mixed.inspect} are Ractor-safe and some not: README.md names whole classes"
    expected = by_class.select { |_, safe| safe == [true] }.keys.flat_map { |name| ["#{name}.new", name] }.sort
    names, line = readme_names
    assert_equal expected, names,
                 "README.md:#{line} names the classes whose methods are Ractor-safe; the loaded extension's are " \
                 "#{expected.inspect}: edit README.md"
  end
end
