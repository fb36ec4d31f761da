# TestIF through Fiddle: Fiddle::Function on libvelquin's C entry points, wrapped in a class of the same methods.
require "fiddle"

class FiddleTestIF
  LIB = Fiddle.dlopen(File.join(VelquinBench::LIB_DIR, "libvelquin.so"))
  # need_gvl: the calls never block, and keeping the lock is Fiddle's faster mode (about 15% on plus_int).
  def self.function(name, args, ret) = Fiddle::Function.new(LIB[name], args, ret, need_gvl: true)

  P = Fiddle::TYPE_VOIDP
  NEW = function("velquin_testif_new", [], P)
  DELETE = function("velquin_testif_delete", [P], Fiddle::TYPE_VOID)
  PLUS_INT = function("velquin_testif_plus_int", [P, Fiddle::TYPE_INT, Fiddle::TYPE_INT], Fiddle::TYPE_INT)
  PLUS_CHAR = function("velquin_testif_plus_char", [P, P, P], P)

  def initialize
    @ptr = NEW.call
    # The Pointer's free function deletes the object when the wrapper is collected.
    @ptr.free = DELETE
  end

  def plus_int(a, b) = PLUS_INT.call(@ptr, a, b)

  def plus_char(a, b) = PLUS_CHAR.call(@ptr, a, b).to_s
end
