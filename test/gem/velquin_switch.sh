#!/usr/bin/env bash
# A build that switches from the stand-in to an installed velquin whose TestIF has other data members (a wider
# object) must compile every object anew: on the rake route (rake compile, then VELQUIN_DIR=... rake compile and
# rake native gem) and in one CMake build folder, which must also drop the stand-in's library and suites. The
# installed velquin is built with AddressSanitizer, so an object that still allocates the stand-in's
# sizeof(TestIF) fails at its constructor's first write. Non-zero on failure.
. "$(dirname "$0")/gem_script.sh" switch "velquin switch"

# The wider velquin: the stand-in's code (sources.txt's standin group), compiled against the public headers
# with one more member before TestIF's text_.
wide="$TMP/wide velquin"
mkdir -p "$wide/include/velquin" "$wide/lib"
cp "$ROOT"/external/velquin/*.h "$wide/include/velquin/"
sed 's/^  char\* text_;$/  char padding_[64];\n  char* text_;/' "$ROOT/external/velquin/TestIF.h" >"$wide/include/velquin/TestIF.h"
grep -q padding_ "$wide/include/velquin/TestIF.h" || fail "could not widen TestIF.h"
standin_library "$wide/lib/libvelquin.so" -O1 -g -fsanitize=address -I "$wide/include"
asan_runtime="$("$CXX" -print-file-name=libasan.so)"

# Constructs and collects TestIF objects with the extension found on the given load path.
use_testif() {
  local libdir="$1" where="$2"
  (cd "$TMP" && env "${@:3}" LD_PRELOAD="$asan_runtime" ASAN_OPTIONS=detect_leaks=0:use_sigaltstack=0 \
    "$RUBY" -I "$libdir" -e '
      require "velquinWrp"
      3.times { t = VelquinWrp::TestIF.new; raise "wrong sum" unless t.plus_char("ab", "c") == "abc" }
      GC.start
      puts "TestIF of the wide velquin works"' >"$TMP/use.log" 2>&1) ||
    { cat "$TMP/use.log" >&2; fail "$where: TestIF of the wide velquin fails"; }
}

echo "== CMake: one build folder, the stand-in and then VELQUIN_DIR"
build="$TMP/build"
cmake_build() {
  cmake -S "$ROOT" -B "$build" -DRUBY_EXECUTABLE="$(command -v "$RUBY")" "$@" >"$TMP/cmake.log" 2>&1 &&
    cmake --build "$build" --target velquinWrp -j "${JOBS:-2}" >>"$TMP/cmake.log" 2>&1 ||
    { cat "$TMP/cmake.log" >&2; fail "the CMake build $* failed"; }
}
cmake_build -DVELQUIN_DIR=
ctest --test-dir "$build" -N | grep -q 'Total Tests: [1-9]' || fail "the stand-in build lists no suites"
[ -f "$build/lib/libvelquin.so" ] || fail "the stand-in build has no lib/libvelquin.so"
cmake_build -DVELQUIN_DIR="$wide"
[ -e "$build/lib/libvelquin.so" ] && fail "the stand-in's lib/libvelquin.so stayed in the build folder"
listed="$(ctest --test-dir "$build" -N)"
grep -q 'Total Tests: 0' <<<"$listed" || fail "ctest still lists the stand-in's suites: $listed"
use_testif "$build/lib" "CMake"

# Debian packages rake-compiler for its own Ruby only.
if ! "$RUBY" -e 'gem "rake-compiler"' 2>/dev/null; then
  echo "rake part skipped: no rake-compiler for $("$RUBY" -e 'print RUBY_VERSION')"
  exit 0
fi
rake() { setsid -w "$RUBY" -e 'load Gem.bin_path("rake", "rake")' -- "$@" </dev/null; }
tree="$TMP/velquinWrp"
mkdir "$tree"
(cd "$ROOT" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tree")
cd "$tree"

echo "== rake compile, then VELQUIN_DIR=... rake compile"
rake compile >"$TMP/rake.log" 2>&1 || { cat "$TMP/rake.log" >&2; fail "rake compile failed"; }
VELQUIN_DIR="$wide" rake compile >"$TMP/rake.log" 2>&1 || { cat "$TMP/rake.log" >&2; fail "VELQUIN_DIR rake compile failed"; }
use_testif "$tree/lib" "rake compile"

echo "== rake compile, then VELQUIN_DIR=... rake native gem"
rake clobber compile >"$TMP/rake.log" 2>&1 || { cat "$TMP/rake.log" >&2; fail "rake clobber compile failed"; }
VELQUIN_DIR="$wide" rake native gem >"$TMP/rake.log" 2>&1 || { cat "$TMP/rake.log" >&2; fail "rake native gem failed"; }
gem="$(ls pkg/velquinWrp-*-*.gem)"
mkdir "$TMP/unpacked"
"$RUBY" -S gem unpack "$gem" --target "$TMP/unpacked" >/dev/null
# The platform gem keeps no RUNPATH: the loader finds the library through LD_LIBRARY_PATH.
use_testif "$(ls -d "$TMP"/unpacked/*/lib)" "rake native gem" LD_LIBRARY_PATH="$wide/lib"
echo "velquin switch passed"
