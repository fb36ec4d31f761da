#!/usr/bin/env bash
# Gem smoke test: builds the gem, installs it into temporary gem homes (stand-in built in, then linked to an
# installed velquin through --with-velquin-dir) and uses it from outside the repository. Non-zero on failure.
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
packed="$(tar -xOf "$TMP/velquinWrp.gem" metadata.gz | gunzip)"
for f in runtime/module_table.cpp binding/velquinWrp.cpp velquin/TestIF.cpp external/velquin/TestIF.h ring/ring.cpp \
         ext/velquinWrp/extconf.rb ext/velquinWrp_ring/extconf.rb sig/velquinWrp.rbs; do
  grep -q -x -e "- $f" <<<"$packed" || fail "the gem does not pack $f"
done

echo "== gem install, stand-in built in"
home="$TMP/gems"
gem_cmd install --local --no-document --verbose --install-dir "$home" "$TMP/velquinWrp.gem" >"$TMP/install.log" 2>&1 ||
  { cat "$TMP/install.log" >&2; fail "gem install failed"; }
grep -q "velquinWrp: no --with-velquin-dir given, building the velquin stand-in into the extension" "$TMP/install.log" ||
  fail "no stand-in notice from extconf"
ext="$(find "$home/extensions" -name velquinWrp.so)"
check_exports "$ext" Init_velquinWrp
check_exports "$(dirname "$ext")/velquinWrp/ring.so" Init_ring
readelf -d "$ext" | grep -q 'libvelquin' && fail "stand-in build links a libvelquin"
run_smoke "$home"

echo "== gem install, --with-velquin-dir"
prefix="$TMP/velquin prefix"  # a space in the path, as an installed prefix may have
mkdir -p "$prefix/include/velquin" "$prefix/lib"
cp "$ROOT"/external/velquin/*.h "$prefix/include/velquin/"
"$CXX" -std=c++17 -O2 -fPIC -shared -I "$ROOT/external" -I "$ROOT" -o "$prefix/lib/libvelquin.so" "$ROOT/velquin/TestIF.cpp"
home="$TMP/gems-linked"
gem_cmd install --local --no-document --install-dir "$home" "$TMP/velquinWrp.gem" -- --with-velquin-dir="$prefix" \
  >"$TMP/install-linked.log" 2>&1 || { cat "$TMP/install-linked.log" >&2; fail "gem install --with-velquin-dir failed"; }
ext="$(find "$home/extensions" -name velquinWrp.so)"
check_exports "$ext" Init_velquinWrp
readelf -d "$ext" | grep -q "NEEDED.*\[libvelquin.so\]" || fail "the extension does not link libvelquin.so"
readelf -d "$ext" | grep -q -F "$prefix/lib" || fail "the extension has no rpath to $prefix/lib"
EXPECT_VELQUIN_LIB="$prefix/lib/libvelquin.so" run_smoke "$home"

echo "gem smoke test passed"
