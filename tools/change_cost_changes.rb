# The three changes that tools/change_cost.rb makes, each written as a contributor would write it, after
# CONTRIBUTING.md's "Add a method" and "Add a class": the code, its stub, signatures, test and CHANGELOG
# line, the program that shows the new API at work, and the C++ files clang-format must leave as they are.

# A CHANGELOG line under Unreleased, as every change a gem user notices gets one.
def changelog(dir, text)
  insert(dir, "CHANGELOG.md", "## Unreleased", "\n- #{text}\n")
end

def times_int(dir)
  insert(dir, "external/velquin/TestIF.h", "int plus_int(int a, int b);", "  int times_int(int a, int b);\n")
  insert(dir, "velquin/TestIF.cpp", "const char* TestIF::plus_char(const char* a, const char* b) {", <<~CPP, before: true)
    int TestIF::times_int(int a, int b) {
      maybe_throw();
      return static_cast<int>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
    }

  CPP
  insert(dir, "binding/testif.cpp", 'method<&TestIF::plus_char>("plus_char")', "    method<&TestIF::times_int>(\"times_int\"),\n")
  insert(dir, "binding/testif_doc.rb", "def plus_char(a, b); end", <<RUBY)

    # The library's product of two C +int+ values, computed in 32 bits: it wraps around.
    #
    #   t.times_int(6, 7)   # => 42
    #
    # @param a [Integer] an Integer that fits a C +int+
    #
    # @param b [Integer] an Integer that fits a C +int+
    #
    # @return [Integer] the 32-bit product
    #
    # @raise [ArgumentError, TypeError, RangeError, ObjectPreviouslyDeleted] see Errors in VelquinWrp::TestIF
    def times_int(a, b); end
RUBY
  insert(dir, "sig/testif.rbs", "def plus_int: (Integer a, Integer b) -> Integer", <<RBS)

    def times_int: (Integer a, Integer b) -> Integer
RBS
  insert(dir, "test/ruby/test_calls.rb", "def test_plus_char_results", <<RUBY, before: true)
  def test_times_int_results
    [[6, 7, 42], [-3, 5, -15], [2**16, 2**16, 0], [2**31 - 1, 2, -2]].each do |a, b, product|
      assert_equal product, @t.times_int(a, b), "\#{a} * \#{b}"
    end
  end

RUBY
  changelog(dir, "`VelquinWrp::TestIF#times_int`: the library's 32-bit product of two Integers.")
end

BOOL_KIND = <<~CPP.freeze
  // C++ bool: true or false, nothing else (Ruby's truthiness would take any object).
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

def negate(dir)
  insert(dir, "external/velquin/TestIF.h", "int plus_int(int a, int b);", "  bool negate(bool value);\n")
  insert(dir, "velquin/TestIF.cpp", "const char* TestIF::plus_char(const char* a, const char* b) {", <<~CPP, before: true)
    bool TestIF::negate(bool value) {
      maybe_throw();
      return !value;
    }

  CPP
  insert(dir, "runtime/call.h", "// Argument kinds. convert()", BOOL_KIND, before: true)
  insert(dir, "binding/testif.cpp", 'method<&TestIF::plus_char>("plus_char")', "    method<&TestIF::negate>(\"negate\"),\n")
  insert(dir, "binding/testif_doc.rb", "def plus_char(a, b); end", <<RUBY)

    # The library's negation of a C++ +bool+.
    #
    #   t.negate(true)   # => false
    #
    # @param value [Boolean] true or false
    #
    # @return [Boolean] the negation
    #
    # @raise [ArgumentError, TypeError, ObjectPreviouslyDeleted] see Errors in VelquinWrp::TestIF
    def negate(value); end
RUBY
  insert(dir, "sig/testif.rbs", "def plus_int: (Integer a, Integer b) -> Integer", <<RBS)

    def negate: (bool value) -> bool
RBS
  insert(dir, "runtime/runtime_doc.rb", "# - <tt>char const *</tt>: TypeError", "# - +bool+: TypeError for anything but true and false.\n")
  insert(dir, "test/ruby/test_calls.rb", "def test_plus_char_results", <<'RUBY', before: true)
  def test_negate
    assert_equal [false, true], [@t.negate(true), @t.negate(false)]
    [[nil, "NilClass", "nil"], [0, "Integer", "0"], ["true", "String", '"true"']].each do |value, given_class, inspected|
      e = assert_raises(TypeError) { @t.negate(value) }
      assert_equal argument_text(1, "bool", given_class, inspected, "negate"), e.message
    end
  end

RUBY
  changelog(dir, "`VelquinWrp::TestIF#negate`: the library's negation of true or false; anything else is a TypeError.")
end

COUNTER_H = <<~CPP.freeze
  // Declaration of the velquin library's Counter class, as the binding compiles against it.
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
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;
    int value_;
  };

  #endif
CPP

COUNTER_STANDIN = <<~CPP.freeze
  // Stand-in for the closed velquin library: Counter, a count from zero.
  #include "velquin/Counter.h"

  Counter::Counter() : value_(0) {}

  Counter::~Counter() {}

  void Counter::increment() { ++value_; }

  int Counter::value() const { return value_; }
CPP

COUNTER_BINDING = <<~CPP.freeze
  // VelquinWrp::Counter: its methods, one row each, and how its objects live. The documentation is in
  // counter_doc.rb beside this file.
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

  // delete of a Counter allocates nothing and calls no Ruby, so it may run during the GC's sweep. The
  // library promises nothing about threads for Counter, so its calls stay on the main Ractor.
  const class_def native_type<Counter>::ruby_class =
      bound_class<Counter>("Counter").owned_objects().free_immediately().methods<counter_methods>();
CPP

COUNTER_DOC = <<~RUBY.freeze
  #--
  # API documentation of VelquinWrp::Counter, read by YARD and rdoc (see .yardopts and .document). Never loaded:
  # the methods are binding/counter.cpp's rows, and test/gem/docs_coverage.sh checks these stubs' names and
  # arities against the loaded extension.
  #++

  module VelquinWrp
    # One velquin +Counter+ object, a count from zero. Counter.new constructs the native object; it is deleted
    # when the wrapper is garbage-collected. Its methods run on the main Ractor only.
    #
    # == Errors
    #
    # Its methods raise what the call layer derives from their native types, as "Errors of a bound method"
    # in SWIG says: the receiver is a <tt>Counter *</tt>, and they take no arguments.
    class Counter
      # Constructs a velquin +Counter+ at zero, owned by the new wrapper (<tt>Counter.new -> Counter</tt>).
      #
      # @return [void]
      #
      # @raise [ArgumentError, NoMemoryError, RuntimeError] see Errors in VelquinWrp::Counter
      def initialize; end

      # Adds one to the count.
      #
      # @return [nil]
      #
      # @raise [ArgumentError, ObjectPreviouslyDeleted] see Errors in VelquinWrp::Counter
      def increment; end

      # The count.
      #
      #   c = VelquinWrp::Counter.new
      #   c.increment
      #   c.value   # => 1
      #
      # @return [Integer] the number of increments since construction
      #
      # @raise [ArgumentError, ObjectPreviouslyDeleted] see Errors in VelquinWrp::Counter
      def value; end
    end
  end

  module SWIG
    # The pointer class of the <tt>Counter *</tt> type. velquinWrp wraps its objects in VelquinWrp::Counter;
    # another module that returns a <tt>Counter *</tt> may use this class.
    class TYPE_p_Counter < Pointer
    end
  end
RUBY

COUNTER_RBS = <<~RBS.freeze
  # Signatures of VelquinWrp::Counter and its pointer class (binding/counter.cpp).
  module SWIG
    class TYPE_p_Counter < Pointer
    end
  end

  module VelquinWrp
    # Wraps one velquin Counter object, a count from zero.
    class Counter
      def initialize: () -> void

      def increment: () -> nil

      def value: () -> Integer
    end
  end
RBS

COUNTER_TEST = <<~'RUBY'.freeze
  # VelquinWrp::Counter: its count, and a wrapper without a native object.
  require_relative "helper"
  require "velquinWrp"

  class CounterTest < Minitest::Test
    include VelquinTest

    def test_counts_from_zero
      c = VelquinWrp::Counter.new
      assert_equal 0, c.value
      3.times { assert_nil c.increment }
      assert_equal 3, c.value
      assert_equal 0, VelquinWrp::Counter.new.value, "each object counts on its own"
    end

    def test_errors
      e = assert_raises(ArgumentError) { VelquinWrp::Counter.new.increment(1) }
      assert_equal "wrong # of arguments(1 for 0)", e.message
      e = assert_object_deleted { VelquinWrp::Counter.allocate.value }
      assert_match(/\AExpected argument 0 of type Counter \*, but got VelquinWrp::Counter /, e.message)
    end
  end
RUBY

def counter(dir)
  write(dir, "external/velquin/Counter.h", COUNTER_H)
  write(dir, "velquin/Counter.cpp", COUNTER_STANDIN)
  insert(dir, "sources.txt", "standin velquin/TestIF.cpp", "standin velquin/Counter.cpp\n")
  # The class's header is TestIF's with the names changed.
  header = File.read(File.join(dir, "binding/testif.h"))
  write(dir, "binding/counter.h", header.gsub("TestIF", "Counter").gsub("testif", "counter").gsub("TESTIF", "COUNTER"))
  write(dir, "binding/counter.cpp", COUNTER_BINDING)
  insert(dir, "sources.txt", "binding binding/testif.cpp", "binding binding/counter.cpp\n")
  insert(dir, "binding/velquinWrp.h", '#include "binding/testif.h"', "#include \"binding/counter.h\"\n", before: true)
  replace(dir, "binding/velquinWrp.h", "classes<TestIF>", "classes<Counter, TestIF>")
  write(dir, "binding/counter_doc.rb", COUNTER_DOC)
  write(dir, "sig/counter.rbs", COUNTER_RBS)
  write(dir, "test/ruby/test_counter.rb", COUNTER_TEST)
  changelog(dir, "`VelquinWrp::Counter`: the library's Counter, a count from zero (`increment`, `value`).")
end

# What each change's new API does, run on its build; the suites then run unedited.
METHOD_CHECK = <<~'RUBY'.freeze
  require "velquinWrp"
  t = VelquinWrp::TestIF.new
  results = [t.times_int(6, 7), t.times_int(2**16, 2**16)]
  abort "times_int: #{results.inspect}" unless results == [42, 0]
RUBY

KIND_CHECK = <<~'RUBY'.freeze
  require "velquinWrp"
  t = VelquinWrp::TestIF.new
  message = begin
    t.negate(1)
  rescue TypeError => e
    e.message
  end
  results = [t.negate(true), t.negate(false), message]
  expected = [false, true, "Expected argument 1 of type bool, but got Integer 1\n\tin SWIG method 'negate'"]
  abort "negate: #{results.inspect}" unless results == expected
RUBY

CLASS_CHECK = <<~'RUBY'.freeze
  require "velquinWrp"
  c = VelquinWrp::Counter.new
  2.times { c.increment }
  results = [c.value, SWIG.constants.sort, VelquinWrp.constants.sort]
  expected = [2, %i[Pointer TYPE_p_Counter TYPE_p_TestIF TYPE_p_char], %i[Counter TestIF VERSION]]
  abort "Counter: #{results.inspect}" unless results == expected
RUBY

# key => [name, edit, check, the C++ files it adds to or changes]
CHANGE_LIST = {
  "method" => ["a method (times_int)", :times_int, METHOD_CHECK, %w[binding/testif.cpp velquin/TestIF.cpp]],
  "kind" => ["an argument kind (bool, for negate)", :negate, KIND_CHECK,
             %w[binding/testif.cpp runtime/call.h velquin/TestIF.cpp]],
  "class" => ["a class (Counter)", :counter, CLASS_CHECK,
              %w[binding/counter.cpp binding/counter.h velquin/Counter.cpp external/velquin/Counter.h]]
}.freeze
