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
  # a TestIF into a Ractor. For calls from several Ractors see README.md@Ractors.
  #
  # == Errors
  #
  # Its methods raise what the call layer derives from their native types, as "Errors of a bound method"
  # in SWIG says: the receiver is a <tt>TestIF *</tt>, the arguments are +int+ and <tt>char const *</tt>.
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
