# Successors of a tracked pointer are never kept alive for a predecessor whose removal will not come: a
# tracked wrapper disowned as a type that does not track (a void* parameter) gives up its count, so the
# owned wrappers made after it are destroyed when dropped. (Ruby 3.1 holds such successors; later
# Rubies need not, and pass all the same.)
require_relative "helper"

class TrackingHeldTest < Minitest::Test
  include VelquinTest

  COUNT = 20

  # Run in a fresh interpreter (DISOWN_AS comes in front: the type name a void* read gives, nil): one
  # JSON line. The wrappers live in threads whose stacks are gone afterwards.
  ROUNDS = <<~'RUBY'
    require "velquinCross"
    COUNT = 20

    def settle
      4.times do
        GC.start
        VelquinCross.widget(63)  # runs the queue
      end
    end

    Thread.new { COUNT.times { |i| VelquinCross.unwrap(VelquinCross.widget(i, true), DISOWN_AS, 1) } }.join
    settle
    destroyed = VelquinCross.destroyed_widgets
    Thread.new { COUNT.times { |i| VelquinCross.widget(i, true) } }.join
    settle
    puts JSON.dump("destroys" => VelquinCross.destroyed_widgets - destroyed)
  RUBY

  def test_successors_of_a_wrapper_disowned_as_an_untracked_type_are_destroyed
    [nil, "_p_char"].each do |type|
      r = run_fresh_json("DISOWN_AS = #{type.inspect}\n#{ROUNDS}")
      assert_equal COUNT, r["destroys"], "disowned as #{type || 'void*'}: each later owned wrapper is destroyed"
    end
  end
end
