#--
# API documentation of what the binding runtime defines in every module of its conventions, read by YARD and
# rdoc (see .yardopts and .document). Never loaded: the definitions are the runtime's C++ (runtime/), and
# test/gem/docs_coverage.sh checks that these stubs name exactly what the loaded extensions define.
#++

# The module that every extension module of the same runtime conventions shares. It holds the pointer
# classes and, in its instance variable <tt>@__trackings__</tt>, the shared tracking Hash from native
# addresses to Ruby object addresses (Integers). Ruby code can write anything there, so the runtime never
# takes a value of that Hash for an object: it keeps the tracked wrappers themselves in a map that Ruby
# code cannot name (docs/object-convention.md, section 6).
#
# == Errors of a bound method
#
# The call layer derives every method's checks from the native types of its receiver and arguments, so
# these texts hold for each class an extension binds with this runtime (VelquinWrp::TestIF, say). A method
# checks, in this order, the number of its arguments, its receiver and each argument, before the library
# sees anything, and raises:
#
# - ArgumentError "wrong # of arguments(N for M)", where N is the number given and M the number the
#   method takes;
# - ObjectPreviouslyDeleted "Expected argument 0 of type Name *, but got ..." when the wrapper holds no
#   native object, Name being its class's native type (<tt>TestIF *</tt>, say);
# - for an argument that its native type does not take, an exception whose message names the argument (the
#   receiver is argument 0), the native type, the value given (its class and inspection, cut to 30 bytes
#   and "...") and the method, on a second line after a tab:
#
#     t.plus_int("abc", 2)
#     # TypeError: Expected argument 1 of type int, but got String "abc"
#     #    in SWIG method 'plus_int'
#
# Its class depends on the argument's native type, one line each:
#
# - +int+: TypeError for anything but an Integer and for an Integer beyond a C +long+; RangeError for one that fits a C +long+ but not an +int+;
# - <tt>char const *</tt>: TypeError for anything but a String, +nil+, a SWIG::TYPE_p_char, or an object that another module's cast link converts to one.
#
# So a <tt>char const *</tt> argument refuses a wrapper of a bound class, a data object of another extension
# (with or without a type tag), and a wrapper or pointer object whose type tag was changed: its type is the
# one it was made with, never its tag.
#
# A C++ exception thrown by the library becomes NoMemoryError (for <tt>std::bad_alloc</tt>) or
# RuntimeError carrying the exception's <tt>what()</tt>.
module SWIG
  # Base class of the wrappers of native pointers whose type has no Ruby class of its own. Instances are
  # made by extension modules only: <tt>SWIG::Pointer.new</tt> is undefined.
  class Pointer
  end

  # A native <tt>char *</tt> made by an extension module. VelquinWrp::TestIF#plus_char accepts it where a
  # String is expected and passes its pointer to the library.
  class TYPE_p_char < Pointer
  end
end

# Raised by a call on a wrapper that holds no native object (see VelquinWrp::TestIF).
#
# A top-level subclass of RuntimeError that the runtime defines the first time it raises it (on Ruby 3.x and
# 4.0; from 4.1 on, where only the main Ractor may define it, at load): before that, naming the constant
# raises NameError, also in a +rescue+ clause that another exception reaches first.
# Rescue RuntimeError and test the class name, or test <tt>defined?(ObjectPreviouslyDeleted)</tt> first:
#
#   begin
#     VelquinWrp::TestIF.allocate.plus_int(1, 2)
#   rescue RuntimeError => e
#     raise unless e.class.name == "ObjectPreviouslyDeleted"
#     e.message
#     # => "Expected argument 0 of type TestIF *, but got VelquinWrp::TestIF #<VelquinWrp::TestIF:0x00007f0...\n\tin SWIG method 'plus_int'"
#   end
class ObjectPreviouslyDeleted < RuntimeError
end

# Raised where the runtime meets a native null reference that must not be null. velquinWrp's own methods
# never raise it; other modules of the same conventions may.
#
# Like ObjectPreviouslyDeleted, a top-level subclass of RuntimeError defined the first time it is raised
# (from Ruby 4.1 on, at load): rescue RuntimeError, or test <tt>defined?(NullReferenceError)</tt> first.
class NullReferenceError < RuntimeError
end
