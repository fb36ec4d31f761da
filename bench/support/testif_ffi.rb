# TestIF through ruby-ffi: attach_function on libvelquin's C entry points, wrapped in a class of the same methods.
require "ffi"

module FfiTestIFLib
  extend FFI::Library
  ffi_lib File.join(VelquinBench::LIB_DIR, "libvelquin.so")
  attach_function :velquin_testif_new, [], :pointer
  attach_function :velquin_testif_delete, [:pointer], :void
  attach_function :velquin_testif_plus_int, %i[pointer int int], :int
  attach_function :velquin_testif_plus_char, %i[pointer string string], :string
end

class FfiTestIF
  # The Method idiom ffi recommends: the AutoPointer deletes the object when the wrapper is collected.
  RELEASE = FfiTestIFLib.method(:velquin_testif_delete)

  def initialize
    @ptr = FFI::AutoPointer.new(FfiTestIFLib.velquin_testif_new, RELEASE)
  end

  def plus_int(a, b) = FfiTestIFLib.velquin_testif_plus_int(@ptr, a, b)

  def plus_char(a, b) = FfiTestIFLib.velquin_testif_plus_char(@ptr, a, b)
end
