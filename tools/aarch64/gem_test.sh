#!/usr/bin/env bash
# Builds the aarch64-linux platform gem from a cross build, installs it into a fresh GEM_HOME in the arm64 root
# and runs it there, as an arm64 machine's user would:
#   tools/aarch64/gem_test.sh BUILD_DIR
# Nothing may compile at install; the extension and the ring inspector load and work; a Ruby the gem does not
# carry gets a LoadError naming the one it does, and RubyGems would not install it there.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd -P)"
fail() { echo "aarch64 gem: $*" >&2; exit 1; }

gem="$("$here/ruby" "$here/platform_gem.rb" "$build/lib" "$build/gem" | tail -n1)"
echo "built $gem"
case "$gem" in *-aarch64-linux.gem) ;; *) fail "unexpected gem file $gem" ;; esac

home="$(mktemp -d /tmp/velquin-aarch64-gem.XXXXXX)"
trap 'rm -rf "$home"' EXIT
out="$("$here/run" gem install --local --no-document --install-dir "$home" "$gem" 2>&1)" || fail "gem install failed: $out"
echo "$out"
if grep -qi "building native extensions" <<<"$out"; then fail "the platform gem compiled at install"; fi

# Away from the work tree, so that nothing but the installed gem can be loaded.
check() { "$here/run" env -C "$home" GEM_HOME="$home" GEM_PATH="$home" ruby -w "$@"; }
out="$(check -e '
  require "velquinWrp"
  require "velquinWrp/ring"
  so = $LOADED_FEATURES.grep(/velquinWrp\.so\z/)
  spec = Gem.loaded_specs.fetch("velquinWrp")
  p [RUBY_PLATFORM, VelquinWrp::TestIF.new.plus_int(2, 3), so.size, so.first.start_with?(spec.gem_dir),
     VelquinWrpRing.modules.size, VelquinWrpRing.check, spec.platform.to_s, spec.required_ruby_version.to_s,
     spec.required_ruby_version.satisfied_by?(Gem::Version.new("3.4.1")), spec.extensions]' 2>&1)" ||
  fail "the installed gem does not work: $out"
echo "$out"
[[ "$out" == '["aarch64-linux-gnu", 5, 1, true, 1, [], "aarch64-linux", "~> 3.1.0", false, []]' ]] ||
  fail "unexpected result: $out"

# Another Ruby (its version is all the loader reads) is refused before anything compiled is touched.
out="$(check -W0 -e '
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
expected="velquinWrp: this aarch64-linux gem carries the extension for Ruby 3.1 only, not for Ruby 3.4.1; install the source gem instead: gem install velquinWrp --platform ruby"
[[ "$out" == "$expected"$'\n'"$expected"$'\n[]' ]] || fail "unexpected refusal: $out"
echo "aarch64 gem: installed and ran on Ruby 3.1, refused on another Ruby"
