// API documentation of velquinWrp, read by YARD and rdoc (see .yardopts and .document); never compiled.
//
// The binding registers its methods from a table, which documentation parsers cannot follow. The
// definitions below restate that registration in the form both parsers read, with one documented stub
// per method and the arity Ruby users see; the behaviour lives in binding/testif.cpp and runtime/.
#error "documentation only: this file is not part of any build"

/*
 * Document-module: VelquinWrp
 *
 * The Ruby binding of the closed C++ library velquin. <tt>require "velquinWrp"</tt> defines
 * VelquinWrp::TestIF, the module SWIG with its pointer classes, and the shared type ring that other
 * extension modules of the same conventions join.
 *
 *   require "velquinWrp"
 *   t = VelquinWrp::TestIF.new
 *   t.plus_int(2, 3)          # => 5
 *   t.plus_char("ab", "cd")   # => "abcd"
 */

/*
 * Document-class: VelquinWrp::TestIF
 *
 * One velquin +TestIF+ object. TestIF.new constructs the native object; it is deleted when the
 * wrapper is garbage-collected.
 *
 * A wrapper without a native object raises ObjectPreviouslyDeleted on every call. Such wrappers come
 * from TestIF.allocate, from +dup+ and +clone+ (the native object is not copied), and, on Ruby 3.1,
 * from moving a TestIF into a Ractor. The methods may only be called from the main Ractor.
 *
 * A C++ exception thrown by the library becomes NoMemoryError (for <tt>std::bad_alloc</tt>) or
 * RuntimeError carrying the exception's <tt>what()</tt>.
 *
 * Wrong arguments raise an exception whose message names the argument (the receiver is argument 0),
 * the expected native type, the value given (its inspection, cut to 30 bytes and "..."), and the
 * method, on a second line after a tab:
 *
 *   t.plus_int("abc", 2)
 *   # TypeError: Expected argument 1 of type int, but got String "abc"
 *   #    in SWIG method 'plus_int'
 */

/*
 * Document-module: SWIG
 *
 * The module that every extension module of the same runtime conventions shares. It holds the
 * pointer classes and, in its instance variable <tt>@__trackings__</tt>, the shared tracking Hash
 * from native addresses to Ruby object addresses (Integers).
 */

/*
 * Document-class: SWIG::Pointer
 *
 * Base class of the wrappers of native pointers whose type has no Ruby class of its own. Instances
 * are made by extension modules only: <tt>SWIG::Pointer.new</tt> is undefined.
 */

/*
 * Document-class: SWIG::TYPE_p_char
 *
 * A native <tt>char *</tt> made by an extension module. VelquinWrp::TestIF#plus_char accepts it
 * where a String is expected and passes its pointer to the library.
 */

/*
 * Document-class: SWIG::TYPE_p_TestIF
 *
 * The pointer class of the <tt>TestIF *</tt> type. velquinWrp wraps its objects in
 * VelquinWrp::TestIF; another module that returns a <tt>TestIF *</tt> may use this class.
 */

/*
 * Document-class: ObjectPreviouslyDeleted
 *
 * Raised by a call on a VelquinWrp::TestIF wrapper that holds no native object (see TestIF).
 *
 * A top-level subclass of RuntimeError that the runtime defines the first time it raises it: before
 * that, naming the constant raises NameError, also in a +rescue+ clause that another exception reaches
 * first. Rescue RuntimeError and test the class name, or test <tt>defined?(ObjectPreviouslyDeleted)</tt>
 * first:
 *
 *   begin
 *     VelquinWrp::TestIF.allocate.plus_int(1, 2)
 *   rescue RuntimeError => e
 *     raise unless e.class.name == "ObjectPreviouslyDeleted"
 *     e.message
 *     # => "Expected argument 0 of type TestIF *, but got VelquinWrp::TestIF #<VelquinWrp::TestIF:0x00007f0...\n\tin
 * SWIG method 'plus_int'" end
 */

/*
 * Document-class: NullReferenceError
 *
 * Raised where the runtime meets a native null reference that must not be null. velquinWrp's own
 * methods never raise it; other modules of the same conventions may.
 *
 * Like ObjectPreviouslyDeleted, a top-level subclass of RuntimeError defined the first time it is
 * raised: rescue RuntimeError, or test <tt>defined?(NullReferenceError)</tt> first.
 */

/*
 * call-seq:
 *   TestIF.new -> TestIF
 *
 * Constructs a velquin +TestIF+ object owned by the new wrapper. Calling +initialize+ again on a
 * wrapper replaces its object (the previous one is deleted); if the constructor throws, the previous
 * object stays.
 *
 * @return [void]
 *
 * @raise [ArgumentError] "wrong # of arguments(1 for 0)" for any argument
 *
 * @raise [NoMemoryError] when the library's constructor throws <tt>std::bad_alloc</tt>
 *
 * @raise [RuntimeError] with the exception's <tt>what()</tt> when the constructor throws another exception
 */
static VALUE testif_initialize(VALUE self) {}

/*
 * call-seq:
 *   plus_int(a, b) -> Integer
 *
 * The library's sum of two C +int+ values, computed in 32 bits: it wraps around, so
 * <tt>plus_int(2**31 - 1, 1)</tt> is <tt>-2**31</tt>.
 *
 *   t.plus_int(2, 3)       # => 5
 *   t.plus_int("abc", 2)
 *   # TypeError: Expected argument 1 of type int, but got String "abc"
 *   #    in SWIG method 'plus_int'
 *   t.plus_int(2, 2**40)
 *   # RangeError: Expected argument 2 of type int, but got Integer 1099511627776
 *   #    in SWIG method 'plus_int'
 *   t.plus_int(1)
 *   # ArgumentError: wrong # of arguments(1 for 2)
 *
 * @param a [Integer] an Integer that fits a C +int+
 *
 * @param b [Integer] an Integer that fits a C +int+
 *
 * @return [Integer] the 32-bit sum
 *
 * @raise [TypeError] "Expected argument N of type int, but got ..." for anything but an Integer, and for an Integer
 * beyond the range of a C +long+
 *
 * @raise [RangeError] "Expected argument N of type int, but got ..." for an Integer that fits a C +long+ but not an
 * +int+
 *
 * @raise [ArgumentError] "wrong # of arguments(N for 2)" for any other number of arguments
 *
 * @raise [ObjectPreviouslyDeleted] "Expected argument 0 of type TestIF *, but got ..." when the wrapper holds no native
 * object
 */
static VALUE testif_plus_int(VALUE self, VALUE a, VALUE b) {}

/*
 * call-seq:
 *   plus_char(a, b) -> String or nil
 *
 * The text that the library makes of two C texts, as a new String in
 * <tt>Encoding.default_external</tt>, or +nil+ when the library returns no text (as it does for two
 * +nil+ arguments).
 *
 * Strings are lent to the library without copying, for the duration of the call. The library sees
 * the text up to its first NUL byte: <tt>plus_char("a\0b", "c")</tt> is <tt>"ac"</tt>. +nil+ passes
 * a null pointer; a SWIG::TYPE_p_char object from another module passes its own pointer.
 *
 *   t.plus_char("ab", "cd")   # => "abcd"
 *   t.plus_char(nil, "cd")    # => "cd"
 *   t.plus_char(nil, nil)     # => nil
 *   t.plus_char(5, "x")
 *   # TypeError: Expected argument 1 of type char const *, but got Integer 5
 *   #    in SWIG method 'plus_char'
 *
 * @param a [String, SWIG::TYPE_p_char, nil] the first text
 *
 * @param b [String, SWIG::TYPE_p_char, nil] the second text
 *
 * @return [String, nil] a new String, or nil for no text
 *
 * @raise [TypeError] "Expected argument N of type char const *, but got ..." for any other value (a TestIF, say); a
 * data object of another extension without a type tag gets the interpreter's own TypeError from its string conversion
 *
 * @raise [ArgumentError] "wrong # of arguments(N for 2)" for any other number of arguments
 *
 * @raise [ObjectPreviouslyDeleted] "Expected argument 0 of type TestIF *, but got ..." when the wrapper holds no native
 * object
 */
static VALUE testif_plus_char(VALUE self, VALUE a, VALUE b) {}

void Init_velquinWrp(void) {
  VALUE mVelquinWrp = rb_define_module("VelquinWrp");
  VALUE cTestIF = rb_define_class_under(mVelquinWrp, "TestIF", rb_cObject);
  rb_define_method(cTestIF, "initialize", testif_initialize, 0);
  rb_define_method(cTestIF, "plus_int", testif_plus_int, 2);
  rb_define_method(cTestIF, "plus_char", testif_plus_char, 2);

  VALUE mSWIG = rb_define_module("SWIG");
  VALUE cPointer = rb_define_class_under(mSWIG, "Pointer", rb_cObject);
  VALUE cTestIFPointer = rb_define_class_under(mSWIG, "TYPE_p_TestIF", cPointer);
  VALUE cCharPointer = rb_define_class_under(mSWIG, "TYPE_p_char", cPointer);

  VALUE eObjectPreviouslyDeleted = rb_define_class("ObjectPreviouslyDeleted", rb_eRuntimeError);
  VALUE eNullReferenceError = rb_define_class("NullReferenceError", rb_eRuntimeError);
}
