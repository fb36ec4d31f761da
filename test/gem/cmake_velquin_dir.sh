#!/usr/bin/env bash
# make build VELQUIN_DIR=... against velquin folders that are not what they claim: a library without TestIF's
# symbols fails the build naming them, a file that is no library fails configure with the linker's reason, a
# relative folder is resolved against the directory make ran in and says so, and the good one builds an
# extension that loads and says its version. One build folder throughout. Non-zero on failure.
. "$(dirname "$0")/gem_script.sh" cmake "cmake velquin dir"

# folder NAME, with the public header and whatever lib/libvelquin.so the caller puts there.
folder() { mkdir -p "$TMP/$1/include/velquin" "$TMP/$1/lib" && cp "$ROOT"/external/velquin/*.h "$TMP/$1/include/velquin/"; }
folder one-function
echo 'int velquin_something(void) { return 1; }' >"$TMP/one.c"
cc -shared -fPIC -o "$TMP/one-function/lib/libvelquin.so" "$TMP/one.c"
folder text
echo "not a library" >"$TMP/text/lib/libvelquin.so"
folder good
# The stand-in's sources, as sources.txt lists them.
standin_library "$TMP/good/lib/libvelquin.so" -O2 -I "$ROOT/external"

build() {
  make -C "$ROOT" build BUILD="$TMP/build" VELQUIN_DIR="$1" PREREQS_CHECKED=1 STAGE_LOG_DIR="$TMP/logs" >"$TMP/make.log" 2>&1
}
expect_failure() {
  local dir="$1" text="$2"
  if build "$dir"; then cat "$TMP/make.log" >&2; fail "VELQUIN_DIR=$dir built"; fi
  grep -q -F -e "$text" "$TMP/make.log" "$TMP"/logs/*.log || { cat "$TMP/make.log" >&2; fail "VELQUIN_DIR=$dir: no '$text'"; }
  echo "VELQUIN_DIR=${dir#"$TMP"/} fails as it should"
}

expect_failure "$TMP/one-function" "the binding's calls stay undefined: TestIF::"
grep -q -E "undefined: .*TestIF::plus_char\(char const\*, char const\*\)" "$TMP/make.log" "$TMP"/logs/*.log ||
  fail "the missing plus_char is not named"
expect_failure "$TMP/text" "$TMP/text/lib/libvelquin.so exists but cannot be linked: "
expect_failure "$TMP/none" "none has no"

relative="$(realpath --relative-to="$ROOT" "$TMP/good")"
build "$relative" || { cat "$TMP/make.log" >&2; fail "VELQUIN_DIR=$relative failed"; }
grep -q -F "velquinWrp: VELQUIN_DIR=$relative resolved against the directory the build ran in: $TMP/good" "$TMP/make.log" ||
  { cat "$TMP/make.log" >&2; fail "no line saying where VELQUIN_DIR=$relative was resolved"; }
(cd "$TMP" && "$RUBY" -w -I "$TMP/build/lib" -e '
  require "velquinWrp"
  raise "wrong sum" unless VelquinWrp::TestIF.new.plus_int(2, 3) == 5
  raise "no velquin from #{ARGV[0]}" unless File.read("/proc/self/maps").include?(ARGV[0])
  expected = File.read(ARGV[1])[/VERSION = "([^"]+)"/, 1]
  raise "VERSION #{VelquinWrp::VERSION.inspect}, not #{expected.inspect}" unless VelquinWrp::VERSION == expected
  puts "relative VELQUIN_DIR builds and loads, VERSION #{VelquinWrp::VERSION}"' \
  "$TMP/good/lib/libvelquin.so" "$ROOT/lib/velquinWrp/version.rb") || fail "the extension built against $relative fails"
