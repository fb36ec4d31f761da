# Tracked wrappers whatever the collector's phase: a pointer wrapped again while its dropped wrapper
# is dead but not yet swept, after it was swept, with a compaction in between, or after a removal
# called by hand, keeps one live wrapper, and each owning wrapper destroys its object once.
require_relative "helper"
require "json"
require "velquinCross"

class TrackingGcTimingTest < Minitest::Test
  include VelquinTest

  # Run in a fresh interpreter per ownership (OWN comes in front): one JSON line, a Hash per row.
  ROWS = <<~'RUBY'
    require "json"
    require "velquinCross"
    # From 3.3 on, sweeping stays lazy only in a heap of this many live objects.
    KEEP = Array.new(RUBY_VERSION >= "3.3" ? 200_000 : 0) { Object.new }
    ATTEMPTS = 10

    def pointer(w) = VelquinCross.unwrap(w, "_p_Widget", 0)[1]
    # Free functions run so far: destroys of owners, and the removals queued by every tracked free
    # (no tracking operation, which runs the queue, comes between two reads).
    def frees = VelquinCross.destroyed_widgets + VelquinCross.tracking_queue[0]
    # W1: widget i wrapped in a thread, whose stack is gone afterwards, and dropped. Its object id.
    def drop(i) = Thread.new { VelquinCross.widget(i, OWN).object_id }.value

    def gc_by_allocation
      count = GC.count
      Object.new while GC.count == count
      GC.latest_gc_info(:state)
    end

    # Whether W1 is marked dead with its sweep still to come: a GC is sweeping, and no free ran.
    def unswept(before)
      3.times { return frees == before if gc_by_allocation == :sweeping }
      false
    end

    def address(object) = Integer(ObjectSpace.dump(object)[/"address":"(0x\h+)"/, 1])

    # W2 wrapped after W1 reached the row's state; then what the row does before W3 and W4. What it
    # found, as plain data: the wrappers stay in the thread running it, whose stack is gone afterwards.
    def attempt(row, i)
      w1 = nil
      if row == "by hand"
        w2 = VelquinCross.widget(i, OWN)
        VelquinCross.tracking_remove(pointer(w2))
        reached = VelquinCross.tracking_queue[0] > 0
      else
        GC.start  # W1 then lands where a lazy sweep comes late
        w1 = drop(i)
        before = frees
        # A build following Ruby 4.1's rules runs the frees late: swept means they have run.
        reached = row == "swept" ? (GC.start; DeferredFrees.release; frees > before) : unswept(before)
        w2 = VelquinCross.widget(i, OWN)
        reached &&= w2.object_id != w1 && (row == "swept" || frees == before)
        if row == "compacted"
          VerifyCompaction.call
        else
          GC.start
        end
      end
      w3 = VelquinCross.widget(i, OWN)
      GC.start
      w4 = VelquinCross.widget(i, OWN)
      ids = [w2, w3, w4].map(&:object_id)
      entry = SWIG.instance_variable_get(:@__trackings__)[VelquinCross.pointer_key(pointer(w2))]
      { "reached" => reached, "live" => ids.uniq.size, "entry_is_w2" => entry == address(w2),
        "owners" => OWN ? ([w1] + ids).compact.uniq.size : 0 }
    end

    def row(name, base)
      destroyed = VelquinCross.destroyed_widgets
      r = { "row" => name, "attempts" => 0, "owners" => 0 }
      ATTEMPTS.times do |n|
        got = Thread.new { attempt(name, base + n) }.value
        r["attempts"] += 1
        r["owners"] += got.delete("owners")
        r.merge!(got)
        break if got["reached"]
      end
      3.times { GC.start }
      DeferredFrees.release
      VelquinCross.widget(63)  # runs the queue
      r.merge("destroys" => VelquinCross.destroyed_widgets - destroyed)
    end

    require "objspace"
    rows = [["unswept", 0], ["swept", 12], ["compacted", 24], ["by hand", 36]]
    puts JSON.dump(rows.map { |name, base| row(name, base) })
  RUBY

  # Each row's sound outcome: one live wrapper per pointer through W2, W3 and W4, whose entry the Hash
  # still holds, and as many destroys as owners were made (W1 and W2), none when borrowed.
  def test_one_live_wrapper_per_pointer_in_every_phase
    skip "GC.verify_compaction_references is missing" unless GC.respond_to?(:verify_compaction_references)
    unreached = []
    [false, true].each do |own|
      out, err, ok = run_fresh("OWN = #{own}\n#{VERIFY_COMPACTION}#{ROWS}", "-r", DEFERRED_FREES)
      assert ok, "own=#{own}: #{err}"
      assert_equal "", err, "own=#{own} warned"
      JSON.parse(out).each do |r|
        where = "#{own ? 'owned' : 'borrowed'}, #{r['row']}"
        # Only lazy sweeping depends on the interpreter's heap: a row that needs it is skipped below.
        unless r["reached"]
          flunk "#{where}: the state was not reached" unless r["row"] == "unswept" || r["row"] == "compacted"
          unreached << "#{where} (#{r['attempts']} attempts)"
          next
        end
        assert_equal 1, r["live"], "#{where}: W2 comes back"
        assert r["entry_is_w2"], "#{where}: the entry names W2 (#{r['entry'].inspect})"
        assert_equal r["owners"], r["destroys"], "#{where}: each owner destroys once" if own
        assert_equal 0, r["destroys"], "#{where}: borrowed widgets are never destroyed" unless own
      end
    end
    skip "no GC left a dead wrapper unswept on Ruby #{RUBY_VERSION}: #{unreached.join(', ')}" unless unreached.empty?
  end
end
