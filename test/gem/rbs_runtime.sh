#!/usr/bin/env bash
# RBS's runtime type checking of sig/ against the running extension: the suites that pass well-typed
# values run with the hooks of test/ruby/rbs_setup.rb (cases that pass wrong values on purpose are left
# out), and a scratch copy of sig/ with a wrong return type must make the same run fail.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUBY="${RUBY:-ruby}"
TMP="$(mktemp -d "${TMPDIR:-/tmp}/velquinWrp-rbs.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT

# name, suite, minitest filter
suites=(
  "results  test/ruby/test_calls.rb        -n /results|copies|without_copying|pointer_objects/"
  "lifecycle test/ruby/test_lifecycle.rb   -e /wrong_argument_count/"
  "cross-module test/ruby/test_cross_module.rb"
)
checked_run() {
  local sig="$1" name suite filter
  read -r name suite filter <<<"$2"
  # shellcheck disable=SC2086  # the filter is two words
  RBS_TEST_OPT="-I $sig" "$RUBY" -w -I test/ruby -r rbs_setup "$suite" $filter >"$TMP/$name.log" 2>&1
}

for entry in "${suites[@]}"; do
  checked_run "$PWD/sig" "$entry" || { cat "$TMP/${entry%% *}.log" >&2; echo "rbs check failed: ${entry%% *}" >&2; exit 1; }
  grep -q ' 0 failures, 0 errors' "$TMP/${entry%% *}.log" || { cat "$TMP/${entry%% *}.log" >&2; exit 1; }
  echo "checked against sig/: ${entry%% *} ($(grep -o '^[0-9]* runs' "$TMP/${entry%% *}.log"))"
done

# The check must bite: plus_int declared to return a String.
cp -r sig "$TMP/wrong-sig"
sed -i 's/def plus_int: (Integer a, Integer b) -> Integer/def plus_int: (Integer a, Integer b) -> String/' \
  "$TMP/wrong-sig/velquinWrp.rbs"
cmp -s sig/velquinWrp.rbs "$TMP/wrong-sig/velquinWrp.rbs" && { echo "the scratch signature did not change" >&2; exit 1; }
if checked_run "$TMP/wrong-sig" "${suites[0]}"; then
  echo "a wrong signature passed the check" >&2
  exit 1
fi
grep -q 'ReturnTypeError: expected `::String`' "$TMP/results.log" ||
  { cat "$TMP/results.log" >&2; echo "the wrong signature failed for another reason" >&2; exit 1; }
echo "a wrong signature fails the check"
