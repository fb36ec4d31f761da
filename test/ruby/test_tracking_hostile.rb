# Tracking that Ruby's own methods cannot break: colliding keys whose eql? runs Ruby code never run
# inside the collector, a frozen or shareable tracking Hash is never changed by the runtime, and the
# map's object is taken for a tracked wrapper only when it is of the type being looked up.
require_relative "tracking_probes"

class TrackingHostileTest < Minitest::Test
  include VelquinTest
  include TrackingProbes

  def pointer_of(widget) = VelquinCross.unwrap(widget, nil, 0)[1]

  # In a fresh interpreter: keys whose hash collides with widget entries' keys, and an Integer#eql? that
  # acts (RAISE: raises; else calls into tracking again) when compared with them. MODE in front.
  COLLIDING = <<~'RUBY'
    require "json"
    require "velquin_hooks"
    require "velquinWrp"
    require "velquinCross"
    $stdout.sync = false
    trackings = SWIG.instance_variable_get(:@__trackings__)
    base = VelquinCross.unwrap(VelquinCross.widget(0), nil, 0)[1]
    Key = Struct.new(:n) do
      def hash = n.hash
      def eql?(other) = other.is_a?(Key) && n == other.n
    end
    (0...10).each { |i| trackings[Key.new(VelquinCross.pointer_key(base + 8 * i))] = 0 }
    r = {}
    # Dropped tracked widgets, borrowed and owned, in a thread whose stack is gone afterwards.
    destroyed = VelquinCross.destroyed_widgets
    Thread.new { (1...10).each { |i| VelquinCross.widget(i, i.odd?) } }.join
    $acted = 0
    class Integer
      alias_method :plain_eql?, :eql?
      def eql?(other)
        return plain_eql?(other) if $quiet || !other.is_a?(Key)
        $acted += 1
        raise "eql? ran" if MODE == "raise"
        VelquinCross.widget(20) if MODE == "reenter"
        false
      end
    end
    finalized = 0
    Thread.new { 50.times { ObjectSpace.define_finalizer(Object.new, proc { finalized += 1 }) } }.join
    live = VelquinHooks.live_objects
    Thread.new { 1000.times { VelquinWrp::TestIF.new } }.join
    begin
      3.times { GC.start }
      r["gc"] = "quiet"
    rescue => e
      r["gc"] = e.message
    end
    r["acted_in_gc"] = $acted
    r["finalized"] = finalized
    r["testif_left"] = VelquinHooks.live_objects - live
    r["destroyed"] = VelquinCross.destroyed_widgets - destroyed
    r["queued"] = VelquinCross.tracking_queue[0]
    # The queue runs before tracking operations, where the Ruby code may meet it.
    r["raised"] = 0
    20.times do
      VelquinCross.widget(30)
      break
    rescue RuntimeError
      r["raised"] += 1
    end
    r["left"] = VelquinCross.tracking_queue[0]
    $quiet = true
    r["entries"] = (0...10).count { |i| trackings.key?(VelquinCross.pointer_key(base + 8 * i)) }
    $quiet = false
    GC.start
    more = 0
    Thread.new { 20.times { ObjectSpace.define_finalizer(Object.new, proc { more += 1 }) } }.join
    GC.start
    r["finalized_after"] = more
    # At exit: the wrappers still alive are freed inside the interpreter's last sweep, and buffered
    # output is still written.
    $keep = (40...50).map { |i| VelquinCross.widget(i, i.odd?) }
    print JSON.dump(r)
  RUBY

  def test_colliding_keys_never_run_inside_the_collector
    { "raise" => RuntimeError, "reenter" => nil, "quiet" => nil }.each do |mode, _|
      out, err, ok = run_fresh("MODE = #{mode.dump}\n#{COLLIDING}", "-I", __dir__)
      assert ok, "#{mode}: exit status (#{err})"
      refute_match(/\[BUG\]|Segmentation/, err, mode)
      r = JSON.parse(out)
      assert_equal "quiet", r["gc"], "#{mode}: nothing escapes GC.start"
      assert_equal 0, r["acted_in_gc"], "#{mode}: no Ruby code ran inside the collector"
      assert_equal 50, r["finalized"], "#{mode}: finalizers keep running"
      assert_operator r["testif_left"], :<=, 10, "#{mode}: dropped TestIF objects are freed"
      assert_equal 5, r["destroyed"], "#{mode}: each owned widget destroyed once"
      assert_equal 10, r["queued"], "#{mode}: every tracked free queued its pointer"
      assert_operator r["raised"], :<=, 10, "#{mode}: each raise loses at most the removal it interrupted"
      assert_equal 0, r["left"], "#{mode}: the queue is run to its end"
      assert_equal 20, r["finalized_after"], "#{mode}: finalizers still run afterwards"
      next unless mode == "raise"

      assert_operator r["raised"], :>, 0, "the colliding keys' eql? ran outside the collector"
      assert_equal r["raised"], r["entries"], "the interrupted removals leave their entries, and only them"
    end
  end

  # A Hash that Ruby froze or made shareable: wrappers tracked before still come back, nothing
  # changes under a reader Ractor, the removals wait, and a new entry raises before a wrapper exists.
  FROZEN = <<~'RUBY'
    require "json"
    require "velquinCross"
    Warning[:experimental] = false
    trackings = SWIG.instance_variable_get(:@__trackings__)
    kept = (0...5).map { |i| VelquinCross.widget(i) }
    destroyed = VelquinCross.destroyed_widgets
    Thread.new { (5...10).each { |i| VelquinCross.widget(i, i.odd?) } }.join
    SHAREABLE ? Ractor.make_shareable(trackings) : trackings.freeze
    snapshot = trackings.to_a
    reader = Ractor.new(trackings) do |h|
      seen = [h.to_a]
      20_000.times { seen << h.to_a unless h.to_a == seen.last }
      seen.size
    end if SHAREABLE
    r = {}
    3.times { GC.start }
    r["same_kept"] = kept.each_with_index.count { |w, i| VelquinCross.widget(i).equal?(w) }
    r["errors"] = [[20, false], [21, true]].map do |i, own|
      VelquinCross.widget(i, own)
      "none"
    rescue FrozenError => e
      e.class.name
    end
    r["reader_saw"] = reader ? RactorResult.of(reader) : 1
    3.times { GC.start }
    DeferredFrees.release
    VelquinCross.widget(0)
    # Widgets 5, 7 and 9 were owned, and so was widget 21's refused wrap.
    r["destroyed"] = VelquinCross.destroyed_widgets - destroyed
    r["unchanged"] = trackings.to_a == snapshot
    r["queued"] = VelquinCross.tracking_queue[0]
    puts JSON.dump(r)
  RUBY

  def test_frozen_and_shareable_hashes_are_never_changed
    [false, true].each do |shareable|
      out, err, ok = run_fresh("SHAREABLE = #{shareable}\n#{FROZEN}", "-r", RACTOR_RESULT, "-r", DEFERRED_FREES)
      where = shareable ? "shareable" : "frozen"
      assert ok, "#{where}: #{err}"
      assert_equal "", err, where
      r = JSON.parse(out)
      assert_equal 3, r["destroyed"], "#{where}: dropped owners destroy, the refused owning wrap left none"
      assert_equal 5, r["same_kept"], "#{where}: lookups still verify and find the kept wrappers"
      assert_equal %w[FrozenError FrozenError], r["errors"], "#{where}: a new entry raises"
      assert r["unchanged"], "#{where}: the Hash is as it was frozen"
      assert_equal 5, r["queued"], "#{where}: the removals wait"
      assert_equal 1, r["reader_saw"], "#{where}: the reader Ractor saw one state"
    end
  end

  # Objects that can sit in the hidden map under a widget's key, the Hash entry naming each: none of
  # them is ever returned as the widget's tracked wrapper.
  def test_the_map_object_must_be_of_the_native_type
    kept = VelquinCross.widget(60)
    address = pointer_of(kept)
    key = VelquinCross.pointer_key(address)
    sprocket, = VelquinCross.sprocket(0)
    impostors = {
      "a char pointer at the widget's address" => VelquinCross.wrap(address, "_p_char", 0),
      "the same, retagged as a Widget" => VelquinCross.wrap(address, "_p_char", 0),
      "a Sprocket retagged as a Widget" => sprocket,
      "a data object of no module, tagged" => VelquinCross.foreign_data(true).first,
      "a plain object, tagged" => Object.new,
    }
    impostors.each_value { |o| o.instance_variable_set(:@__swigtype__, "_p_Widget") unless o.frozen? }
    impostors["a char pointer at the widget's address"].instance_variable_set(:@__swigtype__, "_p_char")
    impostors.each do |label, impostor|
      ObjectSpace.each_object(ObjectSpace::WeakMap) { |map| map[key] = impostor }
      trackings[key] = address_of(impostor)
      got = VelquinCross.widget(60)
      refute_same impostor, got, label
      assert_instance_of VelquinCross::Widget, got, label
      assert_equal address, pointer_of(got), label
      assert_same got, VelquinCross.widget(60), "#{label}: the new wrapper is tracked"
    end
    assert_equal address, pointer_of(kept)
  end

  # A stale entry (what a compaction leaves, written by hand where the interpreter never moves tracked
  # wrappers) still gives the wrapper, and is rewritten to its address; a verified wrapper only.
  def test_a_stale_entry_is_rewritten_for_the_verified_wrapper
    w = VelquinCross.widget(61)
    key = VelquinCross.pointer_key(pointer_of(w))
    VelquinCross.age_entry(w, 0x4141414140)
    assert_same w, VelquinCross.widget(61)
    assert_equal address_of(w), trackings[key], "the entry names the wrapper again"
    w.instance_variable_set(:@__swigtype__, "_p_Gadget")
    VelquinCross.age_entry(w, 0x4141414140)
    refute_same w, VelquinCross.widget(61), "a retagged wrapper is no wrapper of the type"
  end

  # The map's [] and []= are WeakMap's own: a map given methods of its own before a module loads is refused.
  def test_a_map_with_methods_of_its_own_is_refused_at_load
    code = <<~'RUBY'
      require "velquinWrp"
      ObjectSpace.each_object(ObjectSpace::WeakMap) { |map| def map.[](_key) = raise("ran") }
      begin
        require "velquinCross"
      rescue TypeError => e
        puts e.message
      end
    RUBY
    out, err, ok = run_fresh(code)
    assert ok, err
    assert_equal "SWIG's hidden tracking map must be a plain ObjectSpace::WeakMap (no subclass, no singleton class)\n", out
  end

  # Ruby code prepared before the first load that would run inside every tracking operation: the load
  # fails with TypeError, and no module is bound.
  HOSTILE_MAPS = {
    "a WeakMap constant reassigned" => ["ObjectSpace.send(:remove_const, :WeakMap)\nObjectSpace::WeakMap = Class.new(Hash)",
                                        "ObjectSpace::WeakMap is not the interpreter's weak map (it made a ObjectSpace::WeakMap): " \
                                        "SWIG's tracking map cannot be made"],
    "WeakMap#[] redefined" => ["class ObjectSpace::WeakMap; def [](_key) = nil; end",
                               "SWIG's hidden tracking map must use ObjectSpace::WeakMap's own [] and []=, which Ruby code redefined"],
    "WeakMap#[]= prepended" => ["ObjectSpace::WeakMap.prepend(Module.new { define_method(:[]=) { |k, v| super(k, v) } })",
                                "SWIG's hidden tracking map must use ObjectSpace::WeakMap's own [] and []=, which Ruby code redefined"]
  }.freeze

  def test_a_map_running_ruby_code_is_refused_at_load
    HOSTILE_MAPS.each do |what, (setup, message)|
      code = <<~RUBY
        $VERBOSE = nil
        #{setup}
        begin
          require "velquinWrp"
        rescue TypeError => e
          puts e.message
        end
        p defined?(VelquinWrp::TestIF).nil? || VelquinWrp::TestIF.instance_methods(false).empty?
      RUBY
      out, err, ok = run_fresh(code)
      assert ok, "#{what}: #{err}"
      assert_equal "#{message}\ntrue\n", out, what
    end
  end
end
