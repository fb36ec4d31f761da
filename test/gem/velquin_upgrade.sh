#!/usr/bin/env bash
# A velquin release unpacked over the one a build used, with the vendor's older file dates (as tar, dpkg,
# cp -p and rsync -a keep them): TestIF grows from 272 to 528 bytes. Before the rebuild the extension refuses
# the new library at load, naming both identities, and VELQUIN_ALLOW_OTHER_RELEASE=1 loads it with one
# warning; the rebuild, on the CMake route and on the rake route, compiles the objects that include TestIF.h
# anew and records the new library. The libraries are built with AddressSanitizer, which fails at the
# constructor's first write past an object of the old size. The new release has no build-id, so its identity
# is its content hash. Non-zero on failure.
. "$(dirname "$0")/gem_script.sh" upgrade "velquin upgrade"

# release NAME LONGS [LINK FLAGS...]: the stand-in with `long extra_[LONGS];` after TestIF's last member,
# which its constructor zeroes, dated in the past.
release() {
  local dir="$TMP/$1" longs="$2"
  shift 2
  mkdir -p "$dir/include/velquin" "$dir/lib" "$TMP/src-$longs"
  cp "$ROOT"/external/velquin/*.h "$dir/include/velquin/"
  sed "s/^  char\* text_;$/  char* text_;\n  long extra_[$longs];/" "$ROOT/external/velquin/TestIF.h" >"$dir/include/velquin/TestIF.h"
  sed 's/^TestIF::TestIF() : text_(nullptr) {$/TestIF::TestIF() : text_(nullptr), extra_() {/' \
    "$ROOT/velquin/TestIF.cpp" >"$TMP/src-$longs/TestIF.cpp"
  grep -q extra_ "$dir/include/velquin/TestIF.h" && grep -q 'extra_()' "$TMP/src-$longs/TestIF.cpp" ||
    fail "could not widen TestIF"
  # Every stand-in source that sources.txt lists, so that a class added beside TestIF is in both releases.
  local sources
  mapfile -t sources < <(awk -v root="$ROOT" -v widened="$TMP/src-$longs/TestIF.cpp" \
    '$1 == "standin" { print ($2 == "velquin/TestIF.cpp" ? widened : root "/" $2) }' "$ROOT/sources.txt")
  "$CXX" -std=c++17 -fPIC -shared -O1 -g -fsanitize=address "$@" -I "$dir/include" -I "$ROOT" \
    -o "$dir/lib/libvelquin.so" "${sources[@]}"
  find "$dir" -exec touch -h -d 2024-01-01 {} +
}
release old 32
release new 64 -Wl,--build-id=none
tar -C "$TMP/new" -cf "$TMP/new.tar" .
asan_runtime="$("$CXX" -print-file-name=libasan.so)"

# ruby_asan LOG RUBY ARGS...: Ruby with the sanitizer runtime the libraries need.
ruby_asan() {
  local log="$1"
  shift
  (cd "$TMP" && env LD_PRELOAD="$asan_runtime" ASAN_OPTIONS=detect_leaks=0:use_sigaltstack=0 "$@") >"$log" 2>&1
}
USE='require "velquinWrp"
     3.times { t = VelquinWrp::TestIF.new; raise "wrong text" unless t.plus_char("ab", "c") == "abc" }
     GC.start'

# upgrade ROUTE LIBDIR VELQUIN REBUILD...: unpacks the new release over VELQUIN, checks the load before and
# after the rebuild command.
upgrade() {
  local route="$1" libdir="$2" velquin="$3"
  shift 3
  ruby_asan "$TMP/use.log" "$RUBY" -I "$libdir" -e "$USE" || { cat "$TMP/use.log" >&2; fail "$route: the first build fails"; }
  tar -C "$velquin" -xf "$TMP/new.tar"
  local new_id
  new_id="sha256:$(sha256sum "$velquin/lib/libvelquin.so" | cut -c 1-64)"
  if ruby_asan "$TMP/refused.log" "$RUBY" -I "$libdir" -e "$USE"; then fail "$route: the new release loaded unbuilt"; fi
  grep -q -F "LoadError" "$TMP/refused.log" && grep -q -F "($new_id) is not the velquin release velquinWrp was built against (build-id:" "$TMP/refused.log" ||
    { cat "$TMP/refused.log" >&2; fail "$route: no LoadError naming both releases"; }
  ruby_asan "$TMP/allowed.log" VELQUIN_ALLOW_OTHER_RELEASE=1 "$RUBY" -I "$libdir" -e 'require "velquinWrp"' ||
    { cat "$TMP/allowed.log" >&2; fail "$route: VELQUIN_ALLOW_OTHER_RELEASE=1 does not load"; }
  [ "$(grep -c 'is not the velquin release' "$TMP/allowed.log")" = 1 ] || { cat "$TMP/allowed.log" >&2; fail "$route: not one warning"; }
  "$@" >"$TMP/rebuild.log" 2>&1 || { cat "$TMP/rebuild.log" >&2; fail "$route: the rebuild failed"; }
  ruby_asan "$TMP/use.log" "$RUBY" -I "$libdir" -e "$USE" ||
    { cat "$TMP/rebuild.log" "$TMP/use.log" >&2; fail "$route: the rebuild kept the old release's objects"; }
  echo "$route: the unpacked release is refused, then rebuilt against"
}

echo "== CMake"
cp -a "$TMP/old" "$TMP/cmake-velquin"
build="$TMP/build"
cmake -S "$ROOT" -B "$build" -DRUBY_EXECUTABLE="$(command -v "$RUBY")" -DVELQUIN_DIR="$TMP/cmake-velquin" >"$TMP/cmake.log" 2>&1 &&
  cmake --build "$build" --target velquinWrp -j "${JOBS:-2}" >>"$TMP/cmake.log" 2>&1 || { cat "$TMP/cmake.log" >&2; fail "the CMake build failed"; }
upgrade CMake "$build/lib" "$TMP/cmake-velquin" cmake --build "$build" --target velquinWrp -j "${JOBS:-2}"

# Debian packages rake-compiler for its own Ruby only.
if ! "$RUBY" -e 'gem "rake-compiler"' 2>/dev/null; then
  echo "rake part skipped: no rake-compiler for $("$RUBY" -e 'print RUBY_VERSION')"
  exit 0
fi
echo "== rake compile"
rake() { setsid -w "$RUBY" -e 'load Gem.bin_path("rake", "rake")' -- "$@" </dev/null; }
tree="$TMP/velquinWrp"
mkdir "$tree"
(cd "$ROOT" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tree")
cp -a "$TMP/old" "$TMP/rake-velquin"
cd "$tree"
VELQUIN_DIR="$TMP/rake-velquin" rake compile >"$TMP/rake.log" 2>&1 || { cat "$TMP/rake.log" >&2; fail "rake compile failed"; }
upgrade "rake compile" "$tree/lib" "$TMP/rake-velquin" env VELQUIN_DIR="$TMP/rake-velquin" "$RUBY" -e 'load Gem.bin_path("rake", "rake")' -- compile
echo "velquin upgrade passed"
