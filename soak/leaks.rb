# Leak soak: TestIF objects and failing calls by the million must leave the count of live library
# objects and the process RSS flat. Total per check from the argument or SOAK_TOTAL (default 10^6).
require_relative "soak_helper"

include Soak
Hooks = Soak::Hooks

ROUNDS = 5
# After a full GC the live count may still include objects the conservative stack scan sees.
LIVE_SLACK = 100
# Round 1 grows the interpreter's heap and malloc's arenas to the working set; from round 2 on a
# steady loop keeps RSS flat, so growth from round 2 to the last round is what leaks add. Measured
# jitter stays within a few hundred kB; 2 MB (or 5% of a larger process) leaves room for it and
# still catches about 3 bytes a call at 10^6 calls, or 35 bytes a call at 10^5.
RSS_SLACK_KB = 2 * 1024
RSS_SLACK_RATIO = 0.05

total = count("SOAK_TOTAL", 1_000_000)
per_round = [total / ROUNDS, 1].max
failures = 0

# Runs the block per_round times per round; it returns how many calls raised as expected.
def check(name, per_round, expected_raises)
  settle_gc
  live_start = Hooks.live_objects
  rss = []
  raised = 0
  ROUNDS.times do
    per_round.times { |i| raised += yield(i) }
    settle_gc
    rss << rss_kb
  end
  live = Hooks.live_objects - live_start
  growth = rss.last - rss[1]
  limit = [RSS_SLACK_KB, (rss[1] * RSS_SLACK_RATIO).round].max
  raised_ok = raised == expected_raises * per_round * ROUNDS
  ok = live <= LIVE_SLACK && growth <= limit && raised_ok
  printf("leaks: %-26s %8d runs: live %+d (limit %d), RSS round 2 %.1f MB, last %.1f MB (%+.1f MB, limit %.1f MB)%s %s\n",
         name, per_round * ROUNDS, live, LIVE_SLACK, rss[1] / 1024.0, rss.last / 1024.0,
         growth / 1024.0, limit / 1024.0, raised_ok ? "" : ", #{raised} raised", ok ? "ok" : "FAILED")
  $stdout.flush
  ok
end

t = VelquinWrp::TestIF.new
empty = VelquinWrp::TestIF.allocate
deleted = begin
  empty.plus_int(1, 2)
rescue RuntimeError => e
  e.class
end
expect(deleted.name == "ObjectPreviouslyDeleted", "empty wrapper raised #{deleted}")
long_text = "x" * 100

checks = {
  "objects" => [0, lambda { |i|
    o = VelquinWrp::TestIF.new
    o.plus_char(long_text, i.even? ? "y" : nil)
    o.plus_int(i, 1)
    0
  }],
  # The copies hold no library object; what they allocate must all be collected with them.
  "dup and clone" => [0, lambda { |i|
    i.even? ? t.dup : t.clone
    0
  }],
  "TypeError" => [1, lambda { |i|
    begin
      i.even? ? t.plus_int(long_text, 1) : t.plus_char(5, long_text)
    rescue TypeError
      1
    end
  }],
  "RangeError" => [1, lambda { |i|
    begin
      t.plus_int(1, 2**31 + i)
    rescue RangeError
      1
    end
  }],
  "ObjectPreviouslyDeleted" => [1, lambda { |i|
    begin
      i.even? ? empty.plus_int(1, 2) : empty.plus_char(long_text, nil)
    rescue deleted
      1
    end
  }],
  "ArgumentError arity" => [1, lambda { |i|
    begin
      i.even? ? t.plus_char(long_text) : VelquinWrp::TestIF.new(1)
    rescue ArgumentError
      1
    end
  }],
  "library exceptions" => [1, lambda { |i|
    Hooks.throw_next(%i[runtime_error int bad_alloc][i % 3])
    begin
      i.even? ? t.plus_char(long_text, "b") : VelquinWrp::TestIF.new
    rescue RuntimeError, NoMemoryError
      1
    end
  }],
  # A tracked wrapper per call, for a pointer no other call uses in its round, dropped at once (its
  # entries in the tracking Hash and in the private map must go with it); every 16th after Ruby wrote
  # a forged value for it.
  "tracked wrappers" => [0, lambda { |i|
    address = TRACKED_BASE + 8 * i
    TRACKINGS[VelquinCross.pointer_key(address)] = 0x4141414140 if (i % 16).zero?
    VelquinCross.wrap(address, "_p_Widget", 0)
    0
  }],
}

TRACKED_BASE = 0x10_0000_0000 # never dereferenced: wrapping and tracking only keep the address
TRACKINGS = SWIG.instance_variable_get(:@__trackings__)

checks.each { |name, (raises, body)| failures += 1 unless check(name, per_round, raises, &body) }
# What the collected tracked wrappers leave behind in the Hash, in the private map and in the removal
# queue, which the next tracking operation runs.
settle_gc
VelquinCross.tracking_lookup(TRACKED_BASE)
tracked_left = TRACKINGS.size
map_left = ObjectSpace.each_object(ObjectSpace::WeakMap).sum(&:size)
queued, records = VelquinCross.tracking_queue
tracked_ok = [tracked_left, map_left, queued, records].all? { |n| n <= LIVE_SLACK }
printf("leaks: %-26s %d tracking entries, %d weak map entries, %d queued removals and %d pointer records left " \
       "(limit %d each) %s\n", "tracked entries", tracked_left, map_left, queued, records, LIVE_SLACK,
       tracked_ok ? "ok" : "FAILED")
failures += 1 unless tracked_ok
puts "leaks: #{checks.size + 1 - failures} of #{checks.size + 1} checks passed"
exit(failures.zero? ? 0 : 1)
