# What the three most common changes cost: in a scratch copy of the committed tree it adds a method of a
# known kind (times_int), one of a new argument kind (negate(bool)) and a second class (Counter), each as a
# commit, counts the files, hunks and lines each one changes outside the library and the tests, then builds
# the copy and checks the new API and its documentation check.
#
#   ruby tools/change_cost.rb [--keep]      (--keep leaves the scratch copy and says where)
require "etc"
require "fileutils"
require "open3"
require "tmpdir"

ROOT = File.expand_path("..", __dir__)
KEEP = ARGV.include?("--keep")

def run(*cmd, chdir:)
  out, status = Open3.capture2e(*cmd, chdir: chdir)
  abort "#{cmd.join(' ')} failed:\n#{out}" unless status.success?
  out
end

# Inserts text after (or before) the line that contains anchor, which must be there once.
def insert(dir, file, anchor, text, before: false)
  path = File.join(dir, file)
  lines = File.readlines(path)
  at = lines.each_index.select { |i| lines[i].include?(anchor) }
  abort "#{file}: #{at.size} lines with #{anchor.inspect}" unless at.size == 1
  lines.insert(before ? at[0] : at[0] + 1, text)
  File.write(path, lines.join)
end

def replace(dir, file, from, to)
  path = File.join(dir, file)
  text = File.read(path)
  abort "#{file}: no #{from.inspect}" unless text.include?(from)
  File.write(path, text.sub(from, to))
end

def write(dir, file, text)
  FileUtils.mkdir_p(File.dirname(File.join(dir, file)))
  File.write(File.join(dir, file), text)
end

# The library (the stand-in and its public headers) and the tests are left out of the counts.
LEFT_OUT = %w[:!velquin :!external :!test].freeze

def count(dir, name)
  files = run("git", "diff", "--numstat", "HEAD~1", "--", ".", *LEFT_OUT, chdir: dir).lines.map(&:split)
  hunks = run("git", "diff", "-U0", "HEAD~1", "--", ".", *LEFT_OUT, chdir: dir).lines.grep(/\A@@/).size
  added = files.sum { |a, d, _| a.to_i + d.to_i }
  code = files.reject { |_, _, f| f.end_with?("_doc.rb", ".rbs") }
  per_file = files.map do |a, d, f|
    h = run("git", "diff", "-U0", "HEAD~1", "--", f, chdir: dir).lines.grep(/\A@@/).size
    "#{f} #{h}/#{a.to_i + d.to_i}"
  end
  format("%-32s %d files, %d hunks, %3d lines; code %d files, %d lines. File hunks/lines: %s", name, files.size, hunks,
         added, code.size, code.sum { |a, d, _| a.to_i + d.to_i }, per_file.join(", "))
end

def commit(dir, message)
  run("git", "add", "-A", chdir: dir)
  run("git", "-c", "user.name=scratch", "-c", "user.email=scratch@localhost", "commit", "-q", "-m", message, chdir: dir)
end

def times_int(dir)
  insert(dir, "external/velquin/TestIF.h", "int plus_int(int a, int b);", "  int times_int(int a, int b);\n")
  File.write(File.join(dir, "velquin/TestIF.cpp"), "\nint TestIF::times_int(int a, int b) { return a * b; }\n",
             mode: "a")
  insert(dir, "binding/testif.cpp", 'method<&TestIF::plus_char>("plus_char")', "    method<&TestIF::times_int>(\"times_int\"),\n")
  insert(dir, "binding/testif_doc.rb", "def plus_char(a, b); end", <<RUBY)

    # The library's product of two C +int+ values.
    #
    # @param a [Integer] an Integer that fits a C +int+
    #
    # @param b [Integer] an Integer that fits a C +int+
    #
    # @return [Integer] the 32-bit product
    def times_int(a, b); end
RUBY
  insert(dir, "sig/velquinWrp.rbs", "def plus_int: (Integer a, Integer b) -> Integer", "    def times_int: (Integer a, Integer b) -> Integer\n")
end

def negate(dir)
  insert(dir, "external/velquin/TestIF.h", "int plus_int(int a, int b);", "  bool negate(bool value);\n")
  File.write(File.join(dir, "velquin/TestIF.cpp"), "\nbool TestIF::negate(bool value) { return !value; }\n", mode: "a")
  insert(dir, "runtime/call.h", "// Argument kinds. convert()", <<CPP, before: true)
template <>
struct scalar_kind<bool> {
  static constexpr const char* native_name = "bool";
  static int load(VALUE v, bool* out) {
    if (v != Qtrue && v != Qfalse) return ST_TYPE_ERROR;
    *out = v == Qtrue;
    return ST_OK;
  }
  static VALUE store(bool v) { return v ? Qtrue : Qfalse; }
};

CPP
  insert(dir, "binding/testif.cpp", 'method<&TestIF::times_int>("times_int")', "    method<&TestIF::negate>(\"negate\"),\n")
  insert(dir, "binding/testif_doc.rb", "def times_int(a, b); end", <<RUBY)

    # The library's negation of a C++ +bool+.
    #
    # @param value [Boolean] true or false; anything else raises TypeError
    #
    # @return [Boolean] the negation
    def negate(value); end
RUBY
  insert(dir, "sig/velquinWrp.rbs", "def times_int: (Integer a, Integer b) -> Integer", "    def negate: (bool value) -> bool\n")
end

def counter(dir)
  write(dir, "external/velquin/Counter.h", <<CPP)
#ifndef VELQUIN_COUNTER_H
#define VELQUIN_COUNTER_H

#define VELQUIN_API __attribute__((visibility("default")))

class VELQUIN_API Counter {
 public:
  Counter();
  virtual ~Counter();
  void increment();
  int value() const;

 private:
  int value_;
};

#endif
CPP
  write(dir, "velquin/Counter.cpp", <<CPP)
#include "velquin/Counter.h"

Counter::Counter() : value_(0) {}
Counter::~Counter() {}
void Counter::increment() { ++value_; }
int Counter::value() const { return value_; }
CPP
  insert(dir, "sources.txt", "standin velquin/TestIF.cpp", "standin velquin/Counter.cpp\n")
  # The class's header is TestIF's with the names changed.
  header = File.read(File.join(dir, "binding/testif.h"))
  write(dir, "binding/counter.h", header.gsub("TestIF", "Counter").gsub("testif", "counter").gsub("TESTIF", "COUNTER"))
  write(dir, "binding/counter.cpp", <<CPP)
// VelquinWrp::Counter: its methods and how its objects live.
#include "binding/counter.h"

#include "velquin/Counter.h"

namespace {

// clang-format off
constexpr std::tuple counter_methods{
    constructor(),
    method<&Counter::increment>("increment"),
    method<&Counter::value>("value"),
};
// clang-format on

}  // namespace

const class_def native_type<Counter>::ruby_class =
    bound_class<Counter>("Counter").owned_objects().free_immediately().methods<counter_methods>();
CPP
  insert(dir, "sources.txt", "binding binding/testif.cpp", "binding binding/counter.cpp\n")
  insert(dir, "binding/velquinWrp.h", '#include "binding/testif.h"', "#include \"binding/counter.h\"\n", before: true)
  replace(dir, "binding/velquinWrp.h", "classes<TestIF>", "classes<Counter, TestIF>")
  write(dir, "binding/counter_doc.rb", <<RUBY)
module VelquinWrp
  # One velquin +Counter+, from zero.
  class Counter
    # Constructs a counter at zero.
    #
    # @return [void]
    def initialize; end

    # Adds one.
    #
    # @return [nil]
    def increment; end

    # @return [Integer] the count
    def value; end
  end
end

module SWIG
  # The pointer class of the <tt>Counter *</tt> type.
  class TYPE_p_Counter < Pointer
  end
end
RUBY
  insert(dir, "sig/velquinWrp.rbs", "module VelquinWrp", <<RBS)
  class Counter
    def initialize: () -> void
    def increment: () -> nil
    def value: () -> Integer
  end

RBS
end

CHECK = <<'RUBY'.freeze
require "velquinWrp"
t = VelquinWrp::TestIF.new
c = VelquinWrp::Counter.new
2.times { c.increment }
message = begin
  t.negate(1)
rescue TypeError => e
  e.message
end
results = [t.times_int(6, 7), t.negate(true), t.negate(false), c.value, message,
           SWIG.constants.sort, VelquinWrp.constants.sort]
expected = [42, false, true, 2, "Expected argument 1 of type bool, but got Integer 1\n\tin SWIG method 'negate'",
            %i[Pointer TYPE_p_Counter TYPE_p_TestIF TYPE_p_char], %i[Counter TestIF VERSION]]
abort "unexpected: #{results.inspect}" unless results == expected
puts "the new API works: times_int, negate, Counter"
RUBY

Dir.mktmpdir("velquin-change-cost") do |dir|
  run("bash", "-c", "git -C #{ROOT} archive HEAD | tar -x -C #{dir}", chdir: ROOT)
  run("git", "init", "-q", chdir: dir)
  commit(dir, "base")
  rows = []
  { "a method (times_int)" => :times_int, "an argument kind (negate(bool))" => :negate,
    "a class (Counter)" => :counter }.each do |name, change|
    send(change, dir)
    commit(dir, name)
    rows << count(dir, name)
  end
  puts rows
  build = File.join(dir, "build")
  run("cmake", "-S", dir, "-B", build, "-DRUBY_EXECUTABLE=#{RbConfig.ruby}", chdir: dir)
  run("cmake", "--build", build, "-j", Etc.respond_to?(:nprocessors) ? Etc.nprocessors.to_s : "4", chdir: dir)
  File.write(File.join(dir, "check.rb"), CHECK)
  puts run(RbConfig.ruby, "-I", File.join(build, "lib"), "check.rb", chdir: dir)
  puts run("bash", "test/gem/docs_coverage.sh", chdir: dir)
  # The load suites read the class list from the loaded extension: the new class needs no edit there.
  run("ctest", "--test-dir", build, "-R", "ruby_test_(load|hostile)", "--output-on-failure", chdir: dir)
  puts "the load suites pass with the new class unedited"
  run("clang-format", "--dry-run", "-Werror", "binding/testif.cpp", "binding/counter.cpp", "binding/counter.h",
      "runtime/call.h", chdir: dir)
  puts "clang-format leaves the five-row method table as it is"
  if KEEP
    kept = Dir.mktmpdir("velquin-change-cost-kept")
    FileUtils.cp_r("#{dir}/.", kept)
    puts "scratch copy: #{kept}"
  end
end
