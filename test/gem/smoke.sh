#!/usr/bin/env bash
# Gem smoke test: builds the gem, installs it into temporary gem homes (without a velquin, which must fail;
# with the stand-in on request; linked to an installed velquin through each way of naming it) and uses it
# from outside the repository. Non-zero on failure.
set -euo pipefail

if [ "${VELQUIN_SANITIZED:-}" = "1" ]; then
  # The gem compiles with plain flags; under the preloaded sanitizers there is nothing of it to check.
  echo "gem smoke test skipped: sanitized build"
  exit 77
fi

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
RUBY="${RUBY:-ruby}"
CXX="${CXX:-g++}"
GEM_BIN="$("$RUBY" -e 'print File.join(RbConfig::CONFIG["bindir"], "gem")')"
[ -f "$GEM_BIN" ] || GEM_BIN="$(command -v gem)"
TMP="$(mktemp -d "${TMPDIR:-/tmp}/velquinWrp-gem.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT

fail() { echo "gem smoke test: $*" >&2; exit 1; }
gem_cmd() { "$RUBY" "$GEM_BIN" "$@"; }

# Only the entry point may be exported, whichever way velquin came in.
check_exports() {
  local so="$1" entry="$2" exported
  exported="$(nm -D --defined-only "$so" | awk '{print $NF}' | grep -v -x -e _init -e _fini -e __bss_start -e _edata -e _end || true)"
  [ "$exported" = "$entry" ] || fail "$so exports: $(echo $exported)"
}

# The smoke program, run from a directory outside the repository with only the gem home on the paths.
cat >"$TMP/smoke.rb" <<'RUBY'
require "velquinWrp"
require "velquinWrp/ring"
def expect(what, expected, actual)
  return if expected == actual
  warn "#{what}: expected #{expected.inspect}, got #{actual.inspect}"
  exit 1
end
home = ENV.fetch("GEM_HOME")
loaded = $LOADED_FEATURES.grep(%r{/velquinWrp(/ring)?\.so\z})
expect "both extensions loaded from the gem home", [true, true], loaded.map { |f| f.start_with?(home) }
t = VelquinWrp::TestIF.new
expect "plus_int", 5, t.plus_int(2, 3)
expect "plus_char", "abc", t.plus_char("ab", "c")
expect "plus_char with nils", nil, t.plus_char(nil, nil)
message = begin
  t.plus_int("a", 1)
rescue TypeError => e
  e.message
end
expect "error message", "Expected argument 1 of type int, but got String \"a\"\n\tin SWIG method 'plus_int'", message
expect "ring check", [], VelquinWrpRing.check
expect "ring modules", 1, VelquinWrpRing.modules.size
if (lib = ENV["EXPECT_VELQUIN_LIB"])
  expect "velquin loaded from #{lib}", true, File.read("/proc/self/maps").include?(lib)
end
puts "smoke ok"
RUBY
mkdir "$TMP/run"

run_smoke() {
  local home="$1"
  (cd "$TMP/run" && env GEM_HOME="$home" GEM_PATH="$home" "$RUBY" -w "$TMP/smoke.rb") || fail "smoke program failed with $home"
}

echo "== gem build"
(cd "$ROOT" && gem_cmd build velquinWrp.gemspec --output "$TMP/velquinWrp.gem") >"$TMP/build.log" 2>&1 ||
  { cat "$TMP/build.log" >&2; fail "gem build failed"; }
# The project has no public homepage yet: that warning (and its pointer to help) is the only one allowed.
if grep -i 'warn' "$TMP/build.log" | grep -v -e 'no homepage specified' -e 'guides.rubygems.org' >&2; then
  fail "gem build warns"
fi
packed="$(tar -xOf "$TMP/velquinWrp.gem" metadata.gz | gunzip)"
for f in runtime/module_table.cpp binding/velquinWrp.cpp velquin/TestIF.cpp external/velquin/TestIF.h ring/ring.cpp \
         ext/velquinWrp/extconf.rb ext/velquinWrp_ring/extconf.rb sig/velquinWrp.rbs LICENSE CHANGELOG.md \
         binding/testif_doc.rb ring/ring_doc.rb runtime/runtime_doc.rb; do
  grep -q -x -e "- $f" <<<"$packed" || fail "the gem does not pack $f"
done

install_gem() {
  local home="$1" log="$2"
  shift 2
  gem_cmd install --local --no-document --install-dir "$home" "$TMP/velquinWrp.gem" "$@" >"$log" 2>&1
}

echo "== gem install without a velquin fails and says what to pass"
if install_gem "$TMP/gems-none" "$TMP/install-none.log"; then fail "gem install without a velquin succeeded"; fi
for hint in "velquin/TestIF.h not found" "--with-velquin-dir=/path/to/velquin" "--with-velquin-include=" \
            "VELQUIN_DIR=" "--enable-velquin-stand-in"; do
  grep -q -F -e "$hint" "$TMP/install-none.log" || { cat "$TMP/install-none.log" >&2; fail "no '$hint' in the failure"; }
done

echo "== gem install --enable-velquin-stand-in, with ri documentation"
home="$TMP/gems"
# On a terminal the notice shows without --verbose; script(1) gives the install one.
script -qec "$(printf '%q ' "$RUBY" "$GEM_BIN" install --local --install-dir "$home" "$TMP/velquinWrp.gem" \
  -- --enable-velquin-stand-in)" /dev/null </dev/null >"$TMP/install.log" 2>&1 ||
  { cat "$TMP/install.log" >&2; fail "gem install failed"; }
grep -q "velquinWrp: building the velquin stand-in into the extension" "$TMP/install.log" ||
  { cat "$TMP/install.log" >&2; fail "no stand-in notice from gem install"; }
ext="$(find "$home/extensions" -name velquinWrp.so)"
check_exports "$ext" Init_velquinWrp
check_exports "$(dirname "$ext")/velquinWrp/ring.so" Init_ring
readelf -d "$ext" | grep -q 'libvelquin' && fail "stand-in build links a libvelquin"
run_smoke "$home"
# minitest is a gem of Ruby's own: the suite gets the default gem path behind the gem home.
default_gems="$("$RUBY" -e 'print Gem.default_path.join(":")')"
(cd "$TMP/run" && env GEM_HOME="$home" GEM_PATH="$home:$default_gems" "$RUBY" -w "$ROOT/test/gem/test_extension.rb") \
  >"$TMP/suite.log" 2>&1 || { cat "$TMP/suite.log" >&2; fail "the extension suite failed against the gem"; }
# ri knows the documented classes and nothing that rdoc could have made of the build output. The Ruby 3.4
# built for the suites installs gems without documentation, so there is nothing to look at.
ri_dir="$home/doc/velquinWrp-0.1.0/ri"
if [ ! -d "$ri_dir" ] && "$RUBY" -e 'exit(RUBY_VERSION >= "3.4")'; then
  echo "ri check skipped: gem install of Ruby $("$RUBY" -e 'print RUBY_VERSION') made no ri documentation"
else
  ri_cmd() { "$RUBY" -e 'load Gem.bin_path("rdoc", "ri")' -- -T --no-standard-docs -d "$ri_dir" "$@"; }
  ri_cmd -l >"$TMP/ri.log" 2>&1 || { cat "$TMP/ri.log" >&2; fail "ri fails"; }
  expected_ri="$(printf '%s\n' NullReferenceError ObjectPreviouslyDeleted SWIG SWIG::Pointer SWIG::TYPE_p_TestIF \
    SWIG::TYPE_p_char VelquinWrp VelquinWrp::TestIF VelquinWrpRing)"
  [ "$(cat "$TMP/ri.log")" = "$expected_ri" ] || fail "ri lists: $(echo $(cat "$TMP/ri.log"))"
  ri_cmd VelquinWrp::TestIF#plus_int | grep -q -F "wrong # of arguments(1 for 2)" || fail "ri has no plus_int errors"
fi

# An installed velquin, with a space in the path as an installed prefix may have.
prefix="$TMP/velquin prefix"
mkdir -p "$prefix/include/velquin" "$prefix/lib"
cp "$ROOT"/external/velquin/*.h "$prefix/include/velquin/"
"$CXX" -std=c++17 -O2 -fPIC -shared -I "$ROOT/external" -I "$ROOT" -o "$prefix/lib/libvelquin.so" "$ROOT/velquin/TestIF.cpp"

check_linked() {
  local home="$1" ext
  ext="$(find "$home/extensions" -name velquinWrp.so)"
  check_exports "$ext" Init_velquinWrp
  readelf -d "$ext" | grep -q "NEEDED.*\[libvelquin.so\]" || fail "the extension does not link libvelquin.so"
  readelf -d "$ext" | grep -q -F "$prefix/lib" || fail "the extension has no rpath to $prefix/lib"
  EXPECT_VELQUIN_LIB="$prefix/lib/libvelquin.so" run_smoke "$home"
}

echo "== gem install --with-velquin-dir"
install_gem "$TMP/gems-dir" "$TMP/install-dir.log" -- --with-velquin-dir="$prefix" ||
  { cat "$TMP/install-dir.log" >&2; fail "gem install --with-velquin-dir failed"; }
check_linked "$TMP/gems-dir"

echo "== gem install --with-velquin-include --with-velquin-lib"
install_gem "$TMP/gems-split" "$TMP/install-split.log" -- --with-velquin-include="$prefix/include" \
  --with-velquin-lib="$prefix/lib" || { cat "$TMP/install-split.log" >&2; fail "gem install with -include/-lib failed"; }
check_linked "$TMP/gems-split"

echo "== gem install with VELQUIN_DIR"
VELQUIN_DIR="$prefix" install_gem "$TMP/gems-env" "$TMP/install-env.log" ||
  { cat "$TMP/install-env.log" >&2; fail "gem install with VELQUIN_DIR failed"; }
check_linked "$TMP/gems-env"

echo "gem smoke test passed"
