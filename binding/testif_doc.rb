#--
# API documentation of VelquinWrp::TestIF, read by YARD and rdoc (see .yardopts and .document). Never loaded:
# the methods are binding/testif.cpp's rows, and test/gem/docs_coverage.sh checks these stubs' names and
# arities against the loaded extension.
#++

module VelquinWrp
  # One velquin +TestIF+ object. TestIF.new constructs the native object; it is deleted when the wrapper is
  # garbage-collected.
  #
  # A wrapper without a native object raises ObjectPreviouslyDeleted on every call. Such wrappers come from
  # TestIF.allocate, from +dup+ and +clone+ (the native object is not copied), and, on Ruby 3.1, from moving
  # a TestIF into a Ractor. For calls from several Ractors see
  # the section Ractors of README.md.
  #
  # == Errors
  #
  # Every method checks, in this order, the number of its arguments, its receiver and each argument, before
  # the library sees anything, and raises:
  #
  # - ArgumentError "wrong # of arguments(N for M)", where N is the number given and M the number the
  #   method takes;
  # - ObjectPreviouslyDeleted "Expected argument 0 of type TestIF *, but got ..." when the wrapper holds no
  #   native object;
  # - for an argument that its native type does not take, an exception whose message names the argument (the
  #   receiver is argument 0), the native type, the value given (its class and inspection, cut to 30 bytes
  #   and "...") and the method, on a second line after a tab:
  #
  #     t.plus_int("abc", 2)
  #     # TypeError: Expected argument 1 of type int, but got String "abc"
  #     #    in SWIG method 'plus_int'
  #
  # Its class depends on the native type:
  #
  # - +int+: TypeError for anything but an Integer, and for an Integer beyond the range of a C +long+;
  #   RangeError for an Integer that fits a C +long+ but not an +int+;
  # - <tt>char const *</tt>: TypeError for anything but a String, +nil+, a SWIG::TYPE_p_char, or an object
  #   that another module's cast link converts to one; so for a TestIF, say, a data object of another
  #   extension (with or without a type tag), or a wrapper or pointer object whose type tag was changed (its
  #   type is the one it was made with, never its tag).
  #
  # A C++ exception thrown by the library becomes NoMemoryError (for <tt>std::bad_alloc</tt>) or
  # RuntimeError carrying the exception's <tt>what()</tt>.
  class TestIF
    # Constructs a velquin +TestIF+ object owned by the new wrapper (<tt>TestIF.new -> TestIF</tt>). Calling
    # +initialize+ again on a wrapper replaces its object (the previous one is deleted); if the constructor
    # throws, the previous object stays.
    #
    # @return [void]
    #
    # @raise [ArgumentError, NoMemoryError, RuntimeError] see Errors in VelquinWrp::TestIF
    def initialize; end

    # The library's sum of two C +int+ values, computed in 32 bits: it wraps around, so
    # <tt>plus_int(2**31 - 1, 1)</tt> is <tt>-2**31</tt>.
    #
    #   t.plus_int(2, 3)   # => 5
    #
    # @param a [Integer] an Integer that fits a C +int+
    #
    # @param b [Integer] an Integer that fits a C +int+
    #
    # @return [Integer] the 32-bit sum
    #
    # @raise [ArgumentError, TypeError, RangeError, ObjectPreviouslyDeleted] see Errors in VelquinWrp::TestIF
    def plus_int(a, b); end

    # The text that the library makes of two C texts, as a new String in <tt>Encoding.default_external</tt>,
    # or +nil+ when the library returns no text (as it does for two +nil+ arguments).
    #
    # Strings are lent to the library without copying, for the duration of the call. The library sees the
    # text up to its first NUL byte: <tt>plus_char("a\0b", "c")</tt> is <tt>"ac"</tt>. +nil+ passes a null
    # pointer; a SWIG::TYPE_p_char object from another module passes its own pointer, and an object of a
    # type that another module's cast link accepts as a <tt>char *</tt> passes the pointer that link gives.
    #
    #   t.plus_char("ab", "cd")   # => "abcd"
    #   t.plus_char(nil, "cd")    # => "cd"
    #   t.plus_char(nil, nil)     # => nil
    #
    # @param a [String, SWIG::TYPE_p_char, nil] the first text
    #
    # @param b [String, SWIG::TYPE_p_char, nil] the second text
    #
    # @return [String, nil] a new String, or nil for no text
    #
    # @raise [ArgumentError, TypeError, ObjectPreviouslyDeleted] see Errors in VelquinWrp::TestIF
    def plus_char(a, b); end
  end
end

module SWIG
  # The pointer class of the <tt>TestIF *</tt> type. velquinWrp wraps its objects in VelquinWrp::TestIF;
  # another module that returns a <tt>TestIF *</tt> may use this class.
  class TYPE_p_TestIF < Pointer
  end
end
