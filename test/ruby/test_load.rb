# Loading: the anchor global and ring, the SWIG module and pointer classes, the tracking hash.
require_relative "helper"
require "json"

class LoadTest < Minitest::Test
  include VelquinTest

  # Runs code in a fresh interpreter and returns what it printed as JSON.
  def fresh_json(code)
    out, err, ok = run_fresh("require 'json'\n#{code}")
    assert ok, "child failed: #{err}"
    assert_equal "", err, "child warned"
    JSON.parse(out)
  end

  def test_require_publishes_anchor_and_defines_runtime
    r = fresh_json(<<~RUBY)
      $VERBOSE = true
      require "velquinWrp"
      anchor = $swig_runtime_data_type_pointer4
      puts JSON.dump(
        anchor_class: anchor.class.name, anchor_super: anchor.class.superclass.name,
        verbose: $VERBOSE,
        swig: SWIG.class.name, constants: SWIG.constants.sort.map(&:to_s),
        pointer_super: SWIG::Pointer.superclass.name,
        type_supers: (SWIG.constants - [:Pointer]).map { |c| SWIG.const_get(c).superclass.name }.uniq,
        class_supers: VelquinWrp.constants.grep_v(:VERSION).map { |c| VelquinWrp.const_get(c).superclass.name }.uniq,
        module_constants: VelquinWrp.constants.sort.map(&:to_s), version: VelquinWrp::VERSION,
        version_frozen: VelquinWrp::VERSION.frozen?,
        trackings: SWIG.instance_variable_get(:@__trackings__),
        lazy_classes: [defined?(ObjectPreviouslyDeleted), defined?(NullReferenceError)])
    RUBY
    assert_equal "swig_runtime_data", r["anchor_class"]
    assert_equal "Object", r["anchor_super"]
    assert_equal true, r["verbose"]
    assert_equal "Module", r["swig"]
    assert_equal ["Pointer", *pointer_class_names].sort, r["constants"]
    assert_equal "Object", r["pointer_super"]
    assert_equal ["SWIG::Pointer"], r["type_supers"]
    assert_equal ["Object"], r["class_supers"]
    assert_equal [*bound_class_names, "VERSION"].sort, r["module_constants"]
    assert_equal File.read(File.expand_path("../../lib/velquinWrp/version.rb", __dir__))[/VERSION = "([^"]+)"/, 1],
                 r["version"], "VERSION is the one of lib/velquinWrp/version.rb"
    assert r["version_frozen"]
    assert_equal({}, r["trackings"])
    if ERROR_CLASSES_AT_LOAD
      assert_equal %w[constant constant], r["lazy_classes"], "runtime exception classes are defined at load"
    else
      assert_equal [nil, nil], r["lazy_classes"], "runtime exception classes appear only on first use"
    end
  end

  def test_version_file_before_or_after_the_extension
    version_rb = File.expand_path("../../lib/velquinWrp/version.rb", __dir__)
    [%(require "velquinWrp"; load #{version_rb.dump}), %(load #{version_rb.dump}; require "velquinWrp")].each do |order|
      out, err, ok = run_fresh("$VERBOSE = true; #{order}; print VelquinWrp::VERSION")
      assert ok, err
      assert_equal ["", File.read(version_rb)[/VERSION = "([^"]+)"/, 1]], [err, out], order
    end
    out, err, ok = run_fresh(<<~RUBY)
      module VelquinWrp
        VERSION = "0.0.0-other"
      end
      begin
        require "velquinWrp"
      rescue LoadError => e
        print e.message
      end
    RUBY
    assert ok, err
    assert_match(/\AvelquinWrp\.so is version \S+, but VelquinWrp::VERSION is already "0\.0\.0-other"\z/, out)
  end

  def test_anchor_is_read_only
    _, err, ok = run_fresh(<<~RUBY)
      require "velquinWrp"
      begin
        $swig_runtime_data_type_pointer4 = 5
        exit 1
      rescue NameError => e
        exit(e.message.include?("read-only") ? 0 : 2)
      end
    RUBY
    assert ok, err
  end

  def test_loading_is_silent_and_keeps_verbose
    [true, false, nil].each do |verbose|
      out, err, ok = run_fresh("$VERBOSE = #{verbose.inspect}; require 'velquinWrp'; print $VERBOSE.inspect")
      assert ok, err
      assert_equal "", err
      assert_equal verbose.inspect, out
    end
  end

  def test_one_class_for_each_binding_file
    files = source_group("binding").map { |path| File.basename(path, ".cpp") }
    refute_empty files
    assert_equal files.sort, bound_class_names.map(&:downcase).sort
  end

  def test_pointer_classes_cannot_be_instantiated
    require "velquinWrp"
    ["Pointer", *pointer_class_names].map { |name| SWIG.const_get(name) }.each do |klass|
      assert_raises(NoMethodError) { klass.new }
      assert_raises(TypeError) { klass.allocate }
    end
  end

  def test_foreign_anchor_fails_require_and_restores_verbose
    [["5", "Integer"], ['"text"', "String"], ["Object.new", "Object"], ["Time.now", "Time"]].each do |value, name|
      out, err, ok = run_fresh(<<~RUBY)
        $swig_runtime_data_type_pointer4 = #{value}
        $VERBOSE = true
        begin
          require "velquinWrp"
          print "loaded"
        rescue TypeError => e
          print e.message, "|", $VERBOSE.inspect
        end
      RUBY
      assert ok, err
      assert_match(/#{name}/, out)
      assert out.end_with?("|true"), "VERBOSE restored: #{out}"
    end
  end

  # What another module may have left behind that this one cannot use: the load fails with TypeError.
  def test_unusable_runtime_objects_fail_require
    [["module SWIG; @__trackings__ = [1, 2]; end", /\ASWIG's @__trackings__ must be a Hash, not Array\z/],
     ["module SWIG; class TYPE_p_char; end; end", /superclass mismatch/],
     ["module SWIG; Pointer = 5; end", /Pointer is not a class/]].each do |setup, message|
      out, err, ok = run_fresh(<<~RUBY)
        #{setup}
        begin
          require "velquinWrp"
        rescue TypeError => e
          print e.message
        end
      RUBY
      assert ok, err
      assert_match message, out
    end
  end

  def test_existing_trackings_hash_is_reused
    out, err, ok = run_fresh(<<~RUBY)
      h = { 1 => 2 }
      module SWIG; end
      SWIG.instance_variable_set(:@__trackings__, h)
      require "velquinWrp"
      print SWIG.instance_variable_get(:@__trackings__).equal?(h)
    RUBY
    assert ok, err
    assert_equal "true", out
  end

  def test_load_survives_compaction
    skip "GC.verify_compaction_references is missing" unless GC.respond_to?(:verify_compaction_references)
    out, err, ok = run_fresh(VERIFY_COMPACTION + <<~RUBY)
      require "velquinWrp"
      before = [SWIG.instance_variable_get(:@__trackings__).object_id, $swig_runtime_data_type_pointer4.class]
      VerifyCompaction.call
      t = VelquinWrp::TestIF.new
      after = [SWIG.instance_variable_get(:@__trackings__).object_id, $swig_runtime_data_type_pointer4.class]
      print before == after, " ", t.plus_int(2, 3), " ", t.plus_char("a", "b")
      begin
        VelquinWrp::TestIF.allocate.plus_int(1, 2)
      rescue ObjectPreviouslyDeleted
        VerifyCompaction.call
        print " ", ObjectPreviouslyDeleted.superclass
      end
    RUBY
    assert ok, err
    assert_equal "", err, "child warned"
    assert_equal "true 5 ab RuntimeError", out
  end
end
