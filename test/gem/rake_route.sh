#!/usr/bin/env bash
# The rake route from a copy of the working tree: `rake compile test` and `bundle exec rake compile test`
# build both extensions into lib/ and pass the extension suite there, and an application whose Gemfile
# names the tree with `path:` then loads them through Bundler. Non-zero on failure.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
RUBY="${RUBY:-ruby}"
TMP="$(mktemp -d "${TMPDIR:-/tmp}/velquinWrp-rake.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT
fail() { echo "rake route: $*" >&2; exit 1; }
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
echo "rake route passed"
