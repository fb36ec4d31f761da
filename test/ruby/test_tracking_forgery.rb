# Tracking that Ruby cannot forge: whatever Ruby writes into SWIG's @__trackings__ (or into any
# WeakMap it finds), a tracked wrap gives the live wrapper of that pointer and nothing else; and
# tracked wrappers keep their identity through compaction.
require_relative "tracking_probes"

class TrackingForgeryTest < Minitest::Test
  include VelquinTest
  include TrackingProbes

  def pointer_of(widget) = VelquinCross.unwrap(widget, "_p_Widget", 0)[1]
  def key_of(widget) = VelquinCross.pointer_key(pointer_of(widget))

  # The wrapper of widget i at address: a Widget holding it, tagged, and what the Hash now names.
  def assert_wrapper_of(address, got, label)
    assert_instance_of VelquinCross::Widget, got, label
    assert_equal address, pointer_of(got), label
    assert_equal "_p_Widget", got.instance_variable_get(:@__swigtype__), label
    assert_equal address_of(got), trackings[VelquinCross.pointer_key(address)], "#{label}: the entry names it"
  end

  # Values nobody wrote for the wrapper: none of them is ever taken for an object.
  def forged_values(other)
    stranger = +"a live String"
    [["a chosen address", 0x4141414140], ["a small Integer", 5], ["a negative Integer", -8],
     ["another object's address", address_of(stranger)], ["another wrapper's address", address_of(other)],
     ["an object id", stranger.object_id], ["a bignum", 2**70], ["a negative bignum", -2**70],
     ["a String", "0x4141414140"], ["nil", nil], ["a Float", 1.5]]
  end

  def test_forged_values_give_the_live_wrapper_of_the_pointer
    other = VelquinCross.widget(1)
    forged_values(other).each_with_index do |(label, value), n|
      index = 10 + n
      kept = VelquinCross.widget(index)
      address = pointer_of(kept)
      trackings[key_of(kept)] = value
      assert_nil VelquinCross.tracking_lookup(address), "#{label} counts as no entry"
      got = VelquinCross.widget(index)
      assert_wrapper_of address, got, label
      refute_same other, got, label
      assert_same got, VelquinCross.widget(index), "#{label}: the new wrapper is tracked"
      assert_equal address, pointer_of(kept), "#{label}: the old wrapper is left as it was"
    end
  end

  # A pointer that only someone else tracks (here: Ruby) gets a new wrapper of its own. Every wrapper made
  # stays alive to the end: collecting a superseded one removes the pointer's entry, whoever it names.
  def test_pointer_tracked_elsewhere_only_gets_a_new_wrapper
    stranger = Object.new
    address = pointer_of(VelquinCross.widget(0)) + 8 * 30  # widget 30, never wrapped before
    key = VelquinCross.pointer_key(address)
    made = []
    forged_values(stranger).each do |label, value|
      trackings[key] = value
      VelquinCross.tracking_remove(address) if label == "nil"  # and once with no entry at all
      made << VelquinCross.widget(30)
      assert_wrapper_of address, made.last, label
      trackings[key] = value
    end
    assert_equal made.size, made.uniq(&:object_id).size, "each forged entry gave a wrapper of its own"
  end

  def test_only_the_written_value_keeps_identity
    w = VelquinCross.widget(40)
    key = key_of(w)
    trackings[key] = Integer(trackings[key].to_s)  # the same number again
    assert_same w, VelquinCross.widget(40)
    trackings.delete(key)
    refute_same w, VelquinCross.widget(40), "an entry deleted is no entry"
  end

  # Retagged as another type of the ring, or as one nobody defines.
  def test_tag_is_compared_before_a_tracked_wrapper_is_returned
    { "_p_Gadget" => 41, "_p_Other" => 47 }.each do |tag, id|
      w = VelquinCross.widget(id)
      w.instance_variable_set(:@__swigtype__, tag)
      fresh = VelquinCross.widget(id)
      refute_same w, fresh, tag
      assert_wrapper_of pointer_of(fresh), fresh, "retagged #{tag}"
    end
  end

  # The wrappers are kept where Ruby cannot name them; what Ruby writes into any WeakMap it finds by
  # walking the heap is still checked, so an impostor with a Widget tag is never handed out.
  def test_hidden_map_is_unnamed_and_impostors_in_weak_maps_are_refused
    assert_equal [:@__trackings__], SWIG.instance_variables
    assert_raises(NameError) { SWIG.instance_variable_get(:__trackings__) }
    time = Time.at(0)
    time.instance_variable_set(:@__swigtype__, "_p_Widget")
    other = VelquinCross.widget(2)
    foreign, = VelquinCross.foreign_data(true)
    [time, other, foreign, Object.new, "text"].each_with_index do |impostor, n|
      index = 42 + n
      kept = VelquinCross.widget(index)
      address = pointer_of(kept)
      key = key_of(kept)
      ObjectSpace.each_object(ObjectSpace::WeakMap) { |map| map[key] = impostor }
      trackings[key] = address_of(impostor)
      got = VelquinCross.widget(index)
      refute_same impostor, got, impostor.class.name
      assert_wrapper_of address, got, impostor.class.name
    end
  end

  # A lookup rewrites only the entries it wrote; everybody else's stay as they are, compaction or not.
  def test_other_entries_are_not_rewritten
    skip "GC.compact is missing" unless GC.respond_to?(:compact)
    others = { 0x10 => 0x20, VelquinCross.pointer_key(pointer_of(VelquinCross.widget(0)) + 8 * 50) => 0x4141414140,
               -24 => 2**70 }
    others.each { |k, v| trackings[k] = v }
    kept = (51...55).map { |i| VelquinCross.widget(i) }
    GC.compact
    (51...55).each { |i| VelquinCross.widget(i) }
    others.each { |k, v| assert_equal v, trackings[k], "entry #{k}" }
    kept.each { |w| assert_wrapper_of pointer_of(w), w, "kept" }
  ensure
    others&.each_key { |k| trackings.delete(k) }
  end

  # Run apart from the suite: COMPACT and VerifyCompaction come in front. Kept widgets, one of them
  # frozen, compacted twice; widgets dropped in between. Prints one JSON line.
  COMPACTION = <<~'RUBY'
    require "json"
    require "objspace"
    require "velquinWrp"
    require "velquinCross"
    def address(object) = Integer(ObjectSpace.dump(object)[/"address":"(0x\h+)"/, 1])
    def pointer(w) = VelquinCross.unwrap(w, "_p_Widget", 0)[1]
    trackings = SWIG.instance_variable_get(:@__trackings__)
    GC.stress = STRESS
    kept = (0...20).map { |i| VelquinCross.widget(i) }
    kept.last.freeze
    plain = Array.new(20) { |i| "kept #{i}" }  # witnesses that the compactions move objects
    Thread.new { (20...30).each { |i| VelquinCross.widget(i) } }.join  # dropped: collected later
    before = (kept + plain).map { |w| address(w) }
    r = { "moved" => 0, "plain_moved" => 0, "same" => [], "entries" => [], "fresh" => [] }
    2.times do |round|
      GC.stress = false
      VerifyCompaction.call
      GC.compact
      GC.start
      GC.stress = STRESS
      moved = (kept + plain).zip(before).map { |w, was| address(w) != was }
      r["moved"] += moved.first(20).count(true)
      r["plain_moved"] += moved.last(20).count(true)
      before = (kept + plain).map { |w| address(w) }
      r["same"] << kept.each_with_index.count { |w, i| VelquinCross.widget(i).equal?(w) }
      r["entries"] << kept.count { |w| trackings[VelquinCross.pointer_key(pointer(w))] == address(w) }
      r["fresh"] << (20...30).count { |i| (w = VelquinCross.widget(i)).instance_of?(VelquinCross::Widget) && pointer(w) == pointer(kept[0]) + 8 * i }
    end
    GC.stress = false
    puts JSON.dump(r)
  RUBY

  def test_identity_survives_compaction
    skip "GC.verify_compaction_references is missing" unless GC.respond_to?(:verify_compaction_references)
    (GC_CHECKING ? [false] : [false, true]).each do |stress|
      out, err, ok = run_fresh("STRESS = #{stress}\n#{VERIFY_COMPACTION}#{COMPACTION}")
      assert ok, "stress=#{stress}: #{err}"
      assert_equal "", err, "stress=#{stress} warned"
      r = JSON.parse(out)
      assert_operator r["plain_moved"], :>, 0, "stress=#{stress}: the compactions moved nothing"
      # Ruby 3.1 never moves an object with a finalizer, and its WeakMap gives each value one.
      assert_operator r["moved"], :>, 0, "stress=#{stress}: no widget moved" unless RUBY_VERSION < "3.2"
      assert_equal [20, 20], r["same"], "stress=#{stress}: every kept widget comes back as itself"
      assert_equal [20, 20], r["entries"], "stress=#{stress}: the entries name the wrappers' new addresses"
      assert_equal [10, 10], r["fresh"], "stress=#{stress}: collected widgets give new wrappers"
    end
  end
end
