# The Ruby 3.4.5 deadlock of README (Ractors), in plain Ruby: run it in a loop; a run that has not
# ended after a minute, at no CPU, is the deadlock. Each run ends within seconds otherwise.
#   ruby tools/ractor_deadlock.rb [ROUNDS]
# Eight Ractors build Strings under GC.stress, so that every allocation stops all Ractors, while a
# second thread of the main Ractor keeps it switching threads and the main thread waits for their results.
Warning[:experimental] = false
rounds = Integer(ARGV[0] || 100)
stop = false
busy = Thread.new do
  n = 0
  n += "x".size until stop
  n
end
GC.stress = true
ractors = Array.new(8) do |n|
  Ractor.new(n, rounds) do |k, count|
    total = 0
    count.times { |i| total += ("r#{k}" + i.to_s).size }
    total
  end
end
total = ractors.sum(&(Ractor.method_defined?(:value) ? :value : :take))
GC.stress = false
stop = true
busy.join
puts total
