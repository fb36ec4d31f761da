# Exit where the interpreter frees everything (RUBY_FREE_AT_EXIT=1): the free functions of the wrappers
# still alive run after the interpreter's at-exit hooks, and the runtime frees its tables only after them.
require_relative "helper"

class FreeAtExitTest < Minitest::Test
  include VelquinTest

  EXPERIMENTAL = /warning: Free at exit is experimental/

  # Live wrappers of every kind the tracking tables know, some with a queued removal, then a plain exit.
  PROGRAM = <<~'RUBY'
    require "velquinWrp"
    require "velquinCross"
    $kept = Array.new(50) { VelquinWrp::TestIF.new } + Array.new(8) { |i| VelquinCross.widget(i, true) }
    $kept << VelquinCross.char_pointer("text") << VelquinCross.sprocket(1).first
    Array.new(50) { VelquinWrp::TestIF.new }
    GC.start
    Array.new(20) { VelquinWrp::TestIF.new }
    print $kept.size
  RUBY

  def test_live_wrappers_at_a_freeing_exit
    skip "RUBY_FREE_AT_EXIT arrived in 3.3" if RUBY_VERSION < "3.3"
    out, err, status = Open3.capture3({ "RUBY_FREE_AT_EXIT" => "1" }, RUBY, "-w", "-I", LIB_DIR, "-e", PROGRAM)
    assert status.success?, err
    assert_equal ["60", ""], [out, err.lines.grep_v(EXPERIMENTAL).join]
  end
end
