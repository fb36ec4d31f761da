# Memory per live TestIF object: RSS growth over 10^6 live objects, for velquinWrp or the limit.
#   ruby bench/rss.rb LIBDIR ours|limit [LABEL]
$LOAD_PATH.unshift(ARGV[0])
def rss = File.read("/proc/self/status")[/VmRSS:\s+(\d+)/, 1].to_i * 1024
klass = ARGV[1] == "limit" ? (require "velquinLimit"; VelquinLimit::TestIF) : (require "velquinWrp"; VelquinWrp::TestIF)
n = 1_000_000
holder = Array.new(n)  # the array itself is allocated before the first reading
GC.start; GC.compact rescue nil; GC.start
before = rss
n.times { |i| holder[i] = klass.new }
GC.start
after = rss
printf("%s %s: %.0f B per object\n", RUBY_VERSION, ARGV[2] || ARGV[1], (after - before).fdiv(n))
