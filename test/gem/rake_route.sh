#!/usr/bin/env bash
# The rake route from a copy of the working tree: `rake compile test` and `bundle exec rake compile test`
# build both extensions into lib/ and pass the extension suite there, and an application whose Gemfile
# names the tree with `path:` then loads them through Bundler. `rake native gem` refuses to pack the stand-in
# unless asked, and says it in the platform gem's metadata when asked; `rake build` makes the source gem;
# `rake clobber` leaves nothing that git would show. Non-zero on failure.
. "$(dirname "$0")/gem_script.sh" rake "rake route"
# Debian packages rake-compiler for its own Ruby only; another interpreter (the 3.4 build) has none.
if ! "$RUBY" -e 'gem "rake-compiler"; gem "bundler"' 2>/dev/null; then
  echo "rake route skipped: no rake-compiler for $("$RUBY" -e 'print RUBY_VERSION')"
  exit 77
fi
# Without a terminal, as in CI: extconf's notice then lands in the output checked here.
rake() { setsid -w "$RUBY" -e 'load Gem.bin_path("rake", "rake")' -- "$@" </dev/null; }
bundle() { setsid -w "$RUBY" -e 'load Gem.bin_path("bundler", "bundle")' -- "$@" </dev/null; }

# What a clone would hold: tracked files and new ones, none of the build output.
tree="$TMP/velquinWrp"
mkdir "$tree"
(cd "$ROOT" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tree")
# A repository of its own, so that git can tell what the tasks leave behind.
git -C "$tree" init -q && git -C "$tree" add -A

cd "$tree"
export VELQUIN_EXPECT_LOAD_DIR="$tree/lib"
echo "== rake compile test"
rake compile test >"$TMP/rake.log" 2>&1 || { cat "$TMP/rake.log" >&2; fail "rake compile test failed"; }
grep -q "velquinWrp: building the velquin stand-in" "$TMP/rake.log" || fail "no stand-in notice from rake compile"
[ -f lib/velquinWrp.so ] && [ -f lib/velquinWrp/ring.so ] || fail "rake compile left no extensions in lib/"
grep -q ', 0 failures, 0 errors, 0 skips' "$TMP/rake.log" || { cat "$TMP/rake.log" >&2; fail "rake test did not pass"; }

echo "== bundle exec rake compile test"
bundle exec rake compile test >"$TMP/bundle.log" 2>&1 || { cat "$TMP/bundle.log" >&2; fail "bundle exec rake failed"; }
grep -q ', 0 failures, 0 errors, 0 skips' "$TMP/bundle.log" || { cat "$TMP/bundle.log" >&2; fail "rake test did not pass"; }

# Off Debian, Bundler fetches the development gems from the Gemfile's source.
bundle exec ruby -e 'exit Bundler.definition.send(:sources).rubygems_sources.flat_map(&:remotes).any?' ||
  fail "the Gemfile names no source to fetch gems from"

echo "== a path: Gemfile entry"
mkdir "$TMP/app"
printf 'gem "velquinWrp", path: "%s"\n' "$tree" >"$TMP/app/Gemfile"
(cd "$TMP/app" && bundle exec ruby -w -e '
  require "velquinWrp"
  require "velquinWrp/ring"
  raise "not loaded from the tree" unless $LOADED_FEATURES.grep(/velquinWrp\.so\z/).first.start_with?(ARGV[0])
  raise "wrong sum" unless VelquinWrp::TestIF.new.plus_int(2, 3) == 5
  raise "ring problems" unless VelquinWrpRing.check.empty?
  puts "path entry ok"' "$tree/lib") >"$TMP/app.log" 2>&1 || { cat "$TMP/app.log" >&2; fail "the path: entry does not load"; }
cat "$TMP/app.log"
echo "== rake native gem"
if rake native gem >"$TMP/native.log" 2>&1; then cat "$TMP/native.log" >&2; fail "rake native gem packed the stand-in unasked"; fi
grep -q "rake native builds only against a named velquin: set VELQUIN_DIR=" "$TMP/native.log" ||
  { cat "$TMP/native.log" >&2; fail "rake native gem did not say what to set"; }
ls pkg/*.gem >/dev/null 2>&1 && fail "rake native gem left a gem without a named velquin"
VELQUIN_STAND_IN=1 rake native gem >"$TMP/native.log" 2>&1 || { cat "$TMP/native.log" >&2; fail "VELQUIN_STAND_IN=1 rake native gem failed"; }
platform_gem="$(ls pkg/velquinWrp-*-*.gem)"
"$RUBY" -r rubygems/package -e 'spec = Gem::Package.new(ARGV[0]).spec
  abort "platform gem metadata: #{spec.metadata}" unless spec.metadata["velquin"].to_s.start_with?("stand-in")
  abort "platform gem summary: #{spec.summary}" unless spec.summary.include?("stand-in")
  own = "lib/velquinWrp/#{RUBY_VERSION[/\A\d+\.\d+/]}/velquinWrp.so"
  abort "platform gem files: #{spec.files.grep(/\.so\z/)}" unless spec.files.include?(own) && spec.extensions.empty?
  puts "platform gem #{File.basename(ARGV[0])}: velquin #{spec.metadata["velquin"][/\A[^:]*/]}"' "$platform_gem"

echo "== rake install"
# Into a gem home of its own, with Ruby's and Debian's gems (rake among them) behind it.
default_gems="$("$RUBY" -e 'print Gem.path.join(":")')"
rake_install() {
  (export GEM_HOME="$TMP/gems-$1" GEM_PATH="$TMP/gems-$1:$default_gems" VELQUIN_STAND_IN="$2" && rake install) >"$TMP/install.log" 2>&1
}
if rake_install none ""; then cat "$TMP/install.log" >&2; fail "rake install without a velquin succeeded"; fi
grep -q -F "VELQUIN_STAND_IN=1 rake install" "$TMP/install.log" || { cat "$TMP/install.log" >&2; fail "rake install did not say what to set"; }
rake_install stand-in 1 || { cat "$TMP/install.log" >&2; fail "VELQUIN_STAND_IN=1 rake install failed"; }
(cd "$TMP" && GEM_HOME="$TMP/gems-stand-in" GEM_PATH="$TMP/gems-stand-in" "$RUBY" -e 'require "velquinWrp"
  raise "not from the gem home" unless $LOADED_FEATURES.grep(/velquinWrp\.so\z/).first.start_with?(ARGV[0])
  raise "wrong sum" unless VelquinWrp::TestIF.new.plus_int(2, 3) == 5' "$TMP/gems-stand-in") ||
  fail "the gem of VELQUIN_STAND_IN=1 rake install does not work"

echo "== rake build"
rake build >"$TMP/build.log" 2>&1 || { cat "$TMP/build.log" >&2; fail "rake build failed"; }
version="$("$RUBY" -r ./lib/velquinWrp/version -e 'print VelquinWrp::VERSION')"
[ -f "pkg/velquinWrp-$version.gem" ] || { cat "$TMP/build.log" >&2; fail "rake build made no pkg/velquinWrp-$version.gem"; }

# What the tasks made is ignored by git, and rake clobber removes it.
left="$(git ls-files --others --exclude-standard)"
[ -z "$left" ] || fail "files that .gitignore does not cover: $(echo $left)"

echo "== rake clobber"
rake clobber >"$TMP/clobber.log" 2>&1 || { cat "$TMP/clobber.log" >&2; fail "rake clobber failed"; }
[ -e pkg ] && fail "rake clobber left pkg/"
left="$(git ls-files --others --exclude-standard)"
[ -z "$left" ] || fail "after rake clobber, files that .gitignore does not cover: $(echo $left)"

echo "rake route passed"
