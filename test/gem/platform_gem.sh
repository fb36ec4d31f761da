#!/usr/bin/env bash
# The platform gem as a second machine uses it: built by tools/platform_gem.rb for every given Ruby against a
# velquin in one folder, whose library then moves to another folder while the first is deleted. Installed
# into a fresh gem home on each Ruby, nothing compiles; it keeps no build-machine path in any RUNPATH and
# needs no libruby.so; with LD_LIBRARY_PATH naming the new folder it works as the source gem does; without
# it, require says what to do; a Ruby it does not carry is told which ones it does. With VELQUIN_BULLSEYE_ROOT
# (tools/bullseye/root.sh) the gem's 3.4 build also runs in that older system. Non-zero on failure.
#   test/gem/platform_gem.sh RUBY...
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
CXX="${CXX:-g++}"
[ $# -gt 0 ] || { echo "usage: $0 RUBY..." >&2; exit 2; }
TMP="$(mktemp -d "${TMPDIR:-/tmp}/velquinWrp-platform.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT
fail() { echo "platform gem: $*" >&2; exit 1; }
. "$ROOT/test/gem/standin_library.sh"

first="$TMP/build-machine/velquin"
moved="$TMP/second-machine/velquin"
mkdir -p "$first/include/velquin" "$first/lib" "$moved/lib"
cp "$ROOT"/external/velquin/*.h "$first/include/velquin/"
standin_library "$first/lib/libvelquin.so" -O2 -I "$ROOT/external"
# Other releases a second machine may have: one that lacks TestIF::plus_char, one with a wider TestIF.
lacking="$TMP/lacking/lib"
wider="$TMP/wider"
mkdir -p "$lacking" "$wider/include/velquin" "$wider/lib"
standin_library "$lacking/libvelquin.so" -O2 -I "$ROOT/external" -Dplus_char=plus_chars
# Every header of the release, TestIF.h widened: the stand-in's other classes compile against the rest.
cp "$ROOT"/external/velquin/*.h "$wider/include/velquin/"
sed 's/^  char\* text_;$/  char padding_[64];\n  char* text_;/' "$ROOT/external/velquin/TestIF.h" >"$wider/include/velquin/TestIF.h"
standin_library "$wider/lib/libvelquin.so" -O2 -I "$wider/include"

# Every make the build starts is counted with its -j while it runs: together they may use JOBS at most.
mkdir "$TMP/bin"
cat >"$TMP/bin/make" <<'SH'
#!/usr/bin/env bash
jobs=1 previous=""
for arg in "$@"; do
  [ "$previous" = -j ] && jobs="$arg"
  case "$arg" in -j[0-9]*) jobs="${arg#-j}" ;; esac
  previous="$arg"
done
count() { (flock 9; now=$(($(cat "$MAKE_COUNT") + $1)); echo "$now" >"$MAKE_COUNT"; echo "$now" >>"$MAKE_COUNT.all") 9>"$MAKE_COUNT.lock"; }
count "$jobs"
status=0
"$REAL_MAKE" "$@" || status=$?
count "-$jobs"
exit "$status"
SH
chmod +x "$TMP/bin/make"
echo 0 >"$TMP/make-count"
jobs="${JOBS:-2}"
real_make="$(command -v make)"

echo "== build for $*"
(cd "$ROOT" && PATH="$TMP/bin:$PATH" REAL_MAKE="$real_make" MAKE_COUNT="$TMP/make-count" JOBS="$jobs" \
  VELQUIN_DIR="$first" "$1" tools/platform_gem.rb "$TMP/pkg" "$@") >"$TMP/build.log" 2>&1 ||
  { cat "$TMP/build.log" >&2; fail "the platform gem build failed"; }
most="$(sort -n "$TMP/make-count.all" | tail -n 1)"
[ "$most" -le "$jobs" ] || fail "the build ran $most make jobs at once, with JOBS=$jobs"
gem="$(tail -n 1 "$TMP/build.log")"
[ -f "$gem" ] || { cat "$TMP/build.log" >&2; fail "no gem at $gem"; }
mv "$first/lib/libvelquin.so" "$moved/lib/"
rm -rf "$TMP/build-machine"

# What the gem says about its velquin and its Rubies.
mkdir "$TMP/unpacked"
versions="$(for ruby in "$@"; do "$ruby" -e 'print RUBY_VERSION[/\A\d+\.\d+/], " "'; done)"
"$1" -r rubygems/package -e 'spec = Gem::Package.new(ARGV[0]).spec
  abort "the metadata names no velquin: #{spec.metadata}" unless spec.metadata["velquin"].start_with?("built against libvelquin.so build-id:")
  abort "the metadata names the build machine: #{spec.metadata}" if spec.to_yaml.include?(ARGV[1])
  abort "the metadata names other Rubies: #{spec.metadata}" unless spec.metadata["ruby_versions"] == ARGV[2]
  abort "required_ruby_version #{spec.required_ruby_version}" unless spec.required_ruby_version.satisfied_by?(Gem::Version.new(RUBY_VERSION))
  next_minor = ARGV[2].split.last.split(".").then { |major, minor| "#{major}.#{minor.to_i + 1}" }
  %W[#{next_minor}.0.preview1 #{next_minor}.0.dev #{next_minor}.0.rc1 #{next_minor}.0].each do |version|
    abort "required_ruby_version #{spec.required_ruby_version} admits #{version}" if spec.required_ruby_version.satisfied_by?(Gem::Version.new(version))
  end' \
  "$gem" "$first" "${versions% }"
# glibc's platform, which RubyGems tells apart from musl's.
[[ "$gem" == *-"$(uname -m)"-linux-gnu.gem ]] || fail "the gem is not for $(uname -m)-linux-gnu: $gem"

tar -xOf "$gem" data.tar.gz | tar -xz -C "$TMP/unpacked"
grep -q -F "velquin: built against libvelquin.so build-id:" "$TMP/unpacked/README.md" || fail "the README names no velquin"
grep -q -F "$first" "$TMP/unpacked/README.md" && fail "the README names the build machine's velquin folder"

# No build-machine path and no libruby in what it ships.
count=0
while IFS= read -r so; do
  count=$((count + 1))
  dynamic="$(readelf -d "$so")"
  grep -q -E 'RPATH|RUNPATH' <<<"$dynamic" && fail "${so#"$TMP"/unpacked/} has a RUNPATH: $(grep PATH <<<"$dynamic")"
  grep -q 'NEEDED.*libruby' <<<"$dynamic" && fail "${so#"$TMP"/unpacked/} needs libruby"
done < <(find "$TMP/unpacked" -name '*.so')
[ "$count" = $((2 * $#)) ] || fail "the gem holds $count .so files, not two per Ruby"

# Run from a directory that is neither the repository nor the gem.
mkdir "$TMP/run"
cat >"$TMP/use.rb" <<'RUBY'
def expect(what, expected, actual)
  return if expected == actual
  warn "#{what}: expected #{expected.inspect}, got #{actual.inspect}"
  exit 1
end
home = ENV.fetch("GEM_HOME")
require "velquinWrp"
require "velquinWrp/ring"
loaded = $LOADED_FEATURES.grep(%r{/velquinWrp(/ring)?\.so\z})
expect "both extensions loaded from the gem home", [true, true], loaded.map { |f| f.start_with?(home) }
expect "the running Ruby's build", true, loaded.all? { |f| f.include?("/lib/velquinWrp/#{RUBY_VERSION[/\A\d+\.\d+/]}/") }
t = VelquinWrp::TestIF.new
expect "plus_int", 5, t.plus_int(2, 3)
expect "plus_char", "abc", t.plus_char("ab", "c")
expect "error class", TypeError, (t.plus_int("a", 1) rescue $!.class)
expect "ring check", [], VelquinWrpRing.check
lib = ENV.fetch("EXPECT_VELQUIN_LIB")
expect "the report names the loaded velquin", true, VelquinWrpRing.report.include?("\nvelquin: #{lib}\n")
expect "VERSION", Gem.loaded_specs.fetch("velquinWrp").version.to_s, VelquinWrp::VERSION
# The bound classes are sources.txt's binding files, whose names are the classes' downcased.
expect "no name of the loader", ENV.fetch("EXPECT_CONSTANTS").split.sort, VelquinWrp.constants.map { |c| c.to_s.downcase }.sort
GC.start
puts "platform gem works on #{RUBY_VERSION}"
RUBY
cat >"$TMP/unfound.rb" <<'RUBY'
2.times do
  require "velquinWrp"
  abort "require succeeded without libvelquin.so"
rescue LoadError => e
  missing = ["libvelquin.so", "LD_LIBRARY_PATH", "ldconfig", "--with-velquin-dir", "gem install ./velquinWrp-",
             "bundle config set build.velquinWrp", "force_ruby_platform"].reject { |s| e.message.include?(s) }
  abort "the LoadError lacks #{missing.join(', ')}: #{e.message}" unless missing.empty?
  abort "the LoadError says to install velquinWrp by name: #{e.message}" if e.message.match?(/gem install velquinWrp( |$)/)
end
puts "without libvelquin.so, require says what to do"
RUBY

constants="version $(sed -n 's|^binding binding/\([^/]*\)\.cpp$|\1|p' "$ROOT/sources.txt" | tr '[:upper:]' '[:lower:]')"
cat >"$TMP/other_release.rb" <<'RUBY'
begin
  require "velquinWrp"
  abort "another release of libvelquin.so loaded"
rescue LoadError => e
  expected = ["is not the velquin release velquinWrp was built against", ARGV[0], "--with-velquin-dir"]
  missing = expected.reject { |s| e.message.include?(s) }
  abort "the LoadError lacks #{missing.join(', ')}: #{e.message}" unless missing.empty?
end
RUBY

for ruby in "$@"; do
  version="$("$ruby" -e 'print RUBY_VERSION')"
  home="$TMP/gems-$version"
  echo "== Ruby $version"
  gem_bin="$("$ruby" -e 'print File.join(RbConfig::CONFIG["bindir"], "gem")')"
  "$ruby" "$gem_bin" install --local --no-document --install-dir "$home" "$gem" >"$TMP/install.log" 2>&1 ||
    { cat "$TMP/install.log" >&2; fail "gem install on $version failed"; }
  grep -q -i 'Building native extensions' "$TMP/install.log" && fail "gem install on $version compiled"
  [ -z "$(find "$home" -path '*/extensions/*' -name '*.so')" ] || fail "gem install on $version built extensions"
  run() { (cd "$TMP/run" && env GEM_HOME="$home" GEM_PATH="$home" "$@"); }
  run LD_LIBRARY_PATH="$moved/lib" EXPECT_VELQUIN_LIB="$moved/lib/libvelquin.so" EXPECT_CONSTANTS="$constants" "$ruby" -w "$TMP/use.rb" ||
    fail "the platform gem fails on $version"
  run "$ruby" -w "$TMP/unfound.rb" || fail "on $version without LD_LIBRARY_PATH"
  run LD_LIBRARY_PATH="$lacking" "$ruby" -w "$TMP/other_release.rb" "TestIF::plus_char(char const*, char const*)" ||
    fail "on $version with a libvelquin.so that lacks a symbol"
  run LD_LIBRARY_PATH="$wider/lib" "$ruby" -w "$TMP/other_release.rb" "$wider/lib/libvelquin.so (build-id:" ||
    fail "on $version with another release of libvelquin.so"
  # Ruby code may claim another version: the build loaded for it refuses this interpreter.
  for other in $versions; do
    [ "$other" = "${version%.*}" ] && continue
    run LD_LIBRARY_PATH="$moved/lib" "$ruby" -e '
      Object.send(:remove_const, :RUBY_VERSION)
      RUBY_VERSION = "#{ARGV[0]}.0".freeze
      begin
        require "velquinWrp"
        abort "the build for #{ARGV[0]} loaded"
      rescue LoadError => e
        abort "the LoadError names not both: #{e.message}" unless e.message.include?("Ruby API #{ARGV[0]}.0, but the running interpreter")
      end' "$other" || fail "on $version claiming to be $other"
  done
done

# An older system (tools/bullseye/root.sh), where only the gem's 3.4 build runs.
if [ -n "${VELQUIN_BULLSEYE_ROOT:-}" ]; then
  if grep -q -w '3\.4' <<<"$versions"; then
    echo "== the bullseye root"
    EXPECT_CONSTANTS="$constants" "$ROOT/tools/bullseye/gem_test.sh" "$VELQUIN_BULLSEYE_ROOT" "$gem" "$TMP/use.rb" "$moved/lib/libvelquin.so" ||
      fail "the platform gem fails in the bullseye root"
  else
    echo "bullseye root skipped: the gem carries no Ruby 3.4 build"
  fi
fi

echo "== a Ruby the gem does not carry"
# The last Ruby's install, without that Ruby's build: as a gem of the other Rubies only.
carried="${versions% }"
carried="${carried% *}"
rm -rf "$home"/gems/velquinWrp-*/lib/velquinWrp/"$("$ruby" -e 'print RUBY_VERSION[/\A\d+\.\d+/]')"
(cd "$TMP/run" && env GEM_HOME="$home" GEM_PATH="$home" LD_LIBRARY_PATH="$moved/lib" "$ruby" -e '
  begin
    require "velquinWrp"
    abort "loaded without its build"
  rescue LoadError => e
    abort "the LoadError names other Rubies: #{e.message}" unless e.message.include?("builds for Ruby #{ARGV[0]}, not for Ruby #{RUBY_VERSION}")
    puts e.message
  end' "${carried// /, }") || fail "no LoadError naming the carried Rubies"
echo "platform gem passed"
