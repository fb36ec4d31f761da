# Soak of two threads wrapping the same fresh pointers at once, borrowed and owned: each pointer keeps
# one wrapper, and no owned widget is destroyed more often than it had owners. Rounds from the argument
# or SOAK_RACE_ROUNDS; each round drops its wrappers and collects them, so the next wraps them afresh.
require_relative "soak_helper"

include Soak

rounds = count("SOAK_RACE_ROUNDS", 1500)
WIDGETS = 64

# Both threads' wrappers of every widget, compared while both are alive: the object ids of the first
# thread's and how many of the second thread's differ. The wrappers die with the threads' stacks.
def race(own)
  Thread.new do
    first, second = Array.new(2) { Thread.new { Array.new(WIDGETS) { |i| VelquinCross.widget(i, own) } } }.map(&:value)
    [first.map(&:object_id), WIDGETS.times.count { |i| !first[i].equal?(second[i]) }]
  end.value
end

[false, true].each do |own|
  destroyed = VelquinCross.destroyed_widgets
  owners = {}
  rounds.times do |r|
    first, split = race(own)
    expect(split.zero?, "round #{r}: #{split} widgets got a second wrapper (own=#{own})")
    first.each { |id| owners[id] = true }
    GC.start
  end
  settle_gc
  VelquinCross.widget(63)  # runs the queue
  destroys = VelquinCross.destroyed_widgets - destroyed
  limit = own ? owners.size : 0
  expect(destroys <= limit, "#{destroys} destroys for #{limit} owners (own=#{own})")
  puts "tracking race: #{rounds} rounds of #{WIDGETS} widgets, #{own ? 'owned' : 'borrowed'}; #{destroys} destroys"
end
