# Write barriers: which of the runtime's objects the collector treats as write-barrier protected, and
# that the collector's own checks catch a protected type that stores a reference without a barrier.
require_relative "helper"
require "objspace"
require "velquinWrp"
require "velquinCross"

class WriteBarrierTest < Minitest::Test
  include VelquinTest

  MODE = ENV.fetch("VELQUIN_OBJECT_MODE", "untyped")

  # Whether the collector treats a wrapper of a binding without a mark function as protected:
  # - typed mode: the runtime declares such wrapper types RUBY_TYPED_WB_PROTECTED, since the wrapper
  #   references nothing but its instance variables, which the interpreter writes with barriers;
  # - untyped mode: the object carries no such flag; 3.1 never protects untyped data, and from 3.3 on
  #   the interpreter counts any data object without a mark function as protected, whatever its type says.
  # A wrapper whose binding marks (Sprocket) is never protected: its mark function may reach anything,
  # so the collector rescans it at every minor collection.
  PROTECTED_WITHOUT_MARK = MODE == "typed" || RUBY_VERSION >= "3.3"

  WRAPPERS = {
    "TestIF.new (owned, tracked)" => [-> { VelquinWrp::TestIF.new }, PROTECTED_WITHOUT_MARK],
    "TestIF.allocate (empty)" => [-> { VelquinWrp::TestIF.allocate }, PROTECTED_WITHOUT_MARK],
    "Widget (tracked, borrowed)" => [-> { VelquinCross.widget(1) }, PROTECTED_WITHOUT_MARK],
    "char pointer (no class binding)" => [-> { VelquinCross.char_pointer("a") }, PROTECTED_WITHOUT_MARK],
    "Sprocket (binding with a mark function)" => [-> { VelquinCross.sprocket(0).first }, false],
  }.freeze

  def wb_protected?(object)
    JSON.parse(ObjectSpace.dump(object)).fetch("flags", {}).fetch("wb_protected", false)
  end

  def test_which_wrappers_are_protected
    found = WRAPPERS.transform_values { |(make, _)| wb_protected?(make.call) }
    assert_equal WRAPPERS.transform_values(&:last), found, "Ruby #{RUBY_VERSION}, #{MODE} mode"
  end

  # A protected holder made old, then given a young reference, then checked: the raw store escapes the
  # collector's remembered set, the RB_OBJ_WRITE store does not. On a stock interpreter only an explicit
  # GC.verify_internal_consistency finds the miss; a checking one finds it at the next collection.
  HOLDER = <<~'RUBY'
    require "velquinCross"
    Process.setrlimit(:CORE, 0)
    holder = VelquinCross.const_get(STORE).new
    4.times { GC.start }
    holder.ref = Object.new
    CHECK == "verify" ? GC.verify_internal_consistency : GC.start
    print holder.ref.class
  RUBY

  STORES = [
    # store, check, caught
    ["RawStore", "verify", true],
    ["RawStore", "collect", GC_CHECKING],
    ["BarrierStore", "verify", false],
    ["BarrierStore", "collect", false],
  ].freeze

  def test_the_checks_catch_a_store_without_barrier
    STORES.each do |store, check, caught|
      out, err, ok = run_fresh("STORE = #{store.inspect}\nCHECK = #{check.inspect}\n#{HOLDER}")
      where = "#{store} #{check} (checking interpreter: #{GC_CHECKING})"
      if caught
        refute ok, "#{where} passed: #{out}"
        assert_match(/WB miss \(O->Y\).*RawStore/, err, where)
        assert_includes err, "[BUG]", where
      else
        assert ok, "#{where}: #{err}"
        assert_equal ["Object", ""], [out, err], where
      end
    end
  end

  def test_stores_hold_what_they_were_given
    [VelquinCross::RawStore, VelquinCross::BarrierStore].each do |klass|
      holder = klass.new
      assert_nil holder.ref
      text = +"kept"
      holder.ref = text
      GC.start
      assert_same text, holder.ref
    end
  end
end
