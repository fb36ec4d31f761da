# Soak for memcheck: creates, calls and drops N TestIF objects (argument or SOAK_N, default 10^5),
# with every kind of failing call, so valgrind sees the extension's allocation and error paths.
require_relative "soak_helper"

include Soak
Hooks = Soak::Hooks

n = count("SOAK_N", 100_000)
widget = VelquinCross.widget(1)
gadget = VelquinCross.gadget(2)
# char_pointer keeps its texts for the life of the process: make a few and reuse them.
char_pointers = Array.new(4) { |k| VelquinCross.char_pointer("p#{k}") }
start_live = Hooks.live_objects

n.times do |i|
  t = VelquinWrp::TestIF.new
  expect(t.plus_int(i, 1) == i + 1, "plus_int")
  expect(t.plus_int(2**31 - 1, 1) == -2**31, "plus_int wraps")
  expect(t.plus_char("ab", i.to_s) == "ab#{i}", "plus_char")
  expect(t.plus_char(nil, "x") == "x", "plus_char nil left")
  expect(t.plus_char("y".freeze, nil) == "y", "plus_char nil right")
  expect(t.plus_char(nil, nil).nil?, "plus_char nil nil")
  expect(t.plus_char("a\0b", "é" * (i % 5)) == "a" + "é" * (i % 5), "plus_char with NUL")
  expect(t.plus_char(char_pointers[i % 4], "!") == "p#{i % 4}!", "plus_char char pointer")

  expect_raise(TypeError) { t.plus_int("a" * (i % 40), 1) }
  expect_raise(TypeError) { t.plus_int(1, nil) }
  expect_raise(TypeError) { t.plus_int(2**64 + i, 1) }
  expect_raise(TypeError) { t.plus_char(5, "b") }
  expect_raise(TypeError) { t.plus_char("a", [widget, gadget, t][i % 3]) }
  expect_raise(RangeError) { t.plus_int(2**31 + i, 1) }
  expect_raise(RangeError) { t.plus_int(1, -2**40) }
  expect_raise("ObjectPreviouslyDeleted") { VelquinWrp::TestIF.allocate.plus_int(1, 2) }
  expect_raise("ObjectPreviouslyDeleted") { t.dup.plus_char("a", "b") }
  expect_raise(ArgumentError) { t.plus_int(1) }
  expect_raise(ArgumentError) { t.plus_char("a", "b", "c") }
  expect_raise(ArgumentError) { VelquinWrp::TestIF.new(1) }

  # Library exceptions: in a method, in the constructor and in a second initialize.
  kind = %i[bad_alloc runtime_error int][i % 3]
  klass = kind == :bad_alloc ? NoMemoryError : RuntimeError
  Hooks.throw_next(kind)
  expect_raise(klass) { t.plus_int(1, 2) }
  Hooks.throw_next(kind)
  expect_raise(klass) { t.plus_char("a", "b") }
  Hooks.throw_next(kind)
  expect_raise(klass) { VelquinWrp::TestIF.new }
  Hooks.throw_next(kind)
  expect_raise(klass) { t.send(:initialize) }
  # A second initialize that succeeds replaces and deletes the owned object.
  t.send(:initialize)
  expect(t.plus_int(2, 3) == 5, "usable after initialize")
end

settle_gc
left = Hooks.live_objects - start_live
expect(left <= 100, "#{left} TestIF objects still live")
puts "soak: #{n} objects created, called and dropped; #{left} still live"
$stdout.flush
# The interpreter frees its heap pages at exit without what they point to, so each of its own
# blocks would look definitely lost; leaving without clean-up keeps those reachable, and a block
# nothing points to any more is then a real leak. Where it frees everything (RUBY_FREE_AT_EXIT=1 on
# 3.4) the ordinary exit is the exact check: every block left is lost.
exit!(0) unless ENV.fetch("RUBY_FREE_AT_EXIT", "") == "1"
