#!/usr/bin/env bash
# Packs the aarch64-linux-gnu platform gem from a cross build with tools/platform_gem.rb (under the build machine's
# Ruby), installs it into a fresh GEM_HOME in the arm64 root and runs it there, as an arm64 machine's user would:
#   tools/aarch64/gem_test.sh BUILD_DIR
# Like the x86_64 gem it carries no libvelquin.so and no RUNPATH: the loader finds the cross-built stand-in
# through LD_LIBRARY_PATH, and without it require says what to do. Nothing may compile at install; a Ruby the
# gem does not carry gets a LoadError naming the one it does, and RubyGems would not install it there.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd -P)"
build="$(cd "$1" && pwd -P)"
fail() { echo "aarch64 gem: $*" >&2; exit 1; }

# The cross build's extensions, copied without the RUNPATH that names this build folder.
abi="$("$here/ruby" -e 'print RUBY_VERSION[/\A\d+\.\d+/]')"
prebuilt="$build/gem/prebuilt"
rm -rf "$build/gem"
mkdir -p "$prebuilt/velquinWrp"
cp "$build/lib/velquinWrp.so" "$prebuilt/"
cp "$build/lib/velquinWrp/ring.so" "$prebuilt/velquinWrp/"
cp "$build/lib/velquinWrp.symbols" "$prebuilt/"
cmake -DFILES="$prebuilt/velquinWrp.so;$prebuilt/velquinWrp/ring.so" -P "$here/drop_runpath.cmake" >/dev/null

gem="$(cd "$top" && VELQUIN_STAND_IN=1 VELQUIN_GEM_PLATFORM=aarch64-linux-gnu \
  "${RUBY:-ruby}" tools/platform_gem.rb "$build/gem" --prebuilt "$abi=$prebuilt" | tail -n1)"
echo "built $gem"
case "$gem" in *-aarch64-linux-gnu.gem) ;; *) fail "unexpected gem file $gem" ;; esac
files="$(tar -xOf "$gem" data.tar.gz | tar -tz)"
grep -q 'libvelquin\.so' <<<"$files" && fail "the gem carries libvelquin.so"
[[ "$(grep -c '\.so$' <<<"$files")" == 2 ]] || fail "the gem holds other .so files than two: $files"

home="$(mktemp -d /tmp/velquin-aarch64-gem.XXXXXX)"
trap 'rm -rf "$home"' EXIT
out="$("$here/run" gem install --local --no-document --install-dir "$home" "$gem" 2>&1)" || fail "gem install failed: $out"
echo "$out"
if grep -qi "building native extensions" <<<"$out"; then fail "the platform gem compiled at install"; fi
while IFS= read -r so; do
  readelf -d "$so" | grep -q -E 'RPATH|RUNPATH' && fail "${so#"$home"/} has a RUNPATH"
done < <(find "$home/gems" -name '*.so')

# Away from the work tree, so that nothing but the installed gem can be loaded.
check() { "$here/run" env -C "$home" GEM_HOME="$home" GEM_PATH="$home" "$@"; }
out="$(check LD_LIBRARY_PATH="$build/lib" ruby -w -e '
  require "velquinWrp"
  require "velquinWrp/ring"
  so = $LOADED_FEATURES.grep(/velquinWrp\.so\z/)
  spec = Gem.loaded_specs.fetch("velquinWrp")
  p [RUBY_PLATFORM, VelquinWrp::TestIF.new.plus_int(2, 3), so.size, so.first.start_with?(spec.gem_dir),
     VelquinWrpRing.modules.size, VelquinWrpRing.check, spec.platform.to_s, spec.required_ruby_version.to_s,
     spec.required_ruby_version.satisfied_by?(Gem::Version.new("3.4.1")), spec.extensions,
     VelquinWrpRing.report.include?("\nvelquin: #{ARGV[0]}\n")]' "$build/lib/libvelquin.so" 2>&1)" ||
  fail "the installed gem does not work: $out"
echo "$out"
[[ "$out" == "[\"aarch64-linux-gnu\", 5, 1, true, 1, [], \"aarch64-linux\", \">= $abi, < ${abi%.*}.$((${abi#*.} + 1)).dev\", false, [], true]" ]] ||
  fail "unexpected result: $out"

# Without LD_LIBRARY_PATH the stand-in is nowhere the loader looks.
out="$(check ruby -w -e '
  begin
    require "velquinWrp"
    puts "loaded"
  rescue LoadError => e
    puts e.message
  end' 2>&1)" || fail "the check without LD_LIBRARY_PATH failed: $out"
echo "$out"
for hint in "libvelquin.so" "LD_LIBRARY_PATH" "ldconfig" "--with-velquin-dir"; do
  grep -q -F -e "$hint" <<<"$out" || fail "without LD_LIBRARY_PATH, the LoadError lacks $hint: $out"
done

# Another Ruby (its version is all the loader reads) is refused before anything compiled is touched.
out="$(check ruby -W0 -e '
  Object.send(:remove_const, :RUBY_VERSION)
  RUBY_VERSION = "3.4.1"
  %w[velquinWrp velquinWrp/ring].each do |feature|
    require feature
    puts "#{feature} loaded"
  rescue LoadError => e
    puts e.message
  end
  p $LOADED_FEATURES.grep(/\.so\z/).grep(/velquin/i)' 2>&1)" || fail "the refusal check failed: $out"
echo "$out"
expected="velquinWrp: this platform gem carries builds for Ruby $abi, not for Ruby 3.4.1."
[[ "$(grep -c -F -x "$expected" <<<"$out")" == 2 && "$(tail -n 1 <<<"$out")" == "[]" ]] || fail "unexpected refusal: $out"
grep -q -F -- "--with-velquin-dir=/path/to/velquin" <<<"$out" || fail "the refusal names no source gem: $out"
echo "aarch64 gem: installed and ran on Ruby $abi with LD_LIBRARY_PATH, said what to do without it, refused on another Ruby"
