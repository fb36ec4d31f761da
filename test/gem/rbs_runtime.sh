#!/usr/bin/env bash
# RBS's runtime type checking of sig/ against the running extension: every Ruby suite runs with the hooks
# of test/ruby/rbs_setup.rb, which check each call that returns (calls that raise are the suites' wrong
# arguments, given on purpose), and so does test/gem/rbs_calls.rb, which calls each bound method once
# with arguments made from its signature; every method of every bound class must have been checked by
# some call. A suite whose calls run on other Ractors, where RBS's hooks cannot run, says so on a line of
# its own ("# rbs: not checked, ..."). A scratch copy of sig/ with a wrong return type must make a run fail.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUBY="${RUBY:-ruby}"
TMP="$(mktemp -d "${TMPDIR:-/tmp}/velquinWrp-rbs.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT

mapfile -t suites < <(grep -L -x '# rbs: not checked, .*' test/ruby/test_*.rb)
[ ${#suites[@]} -gt 0 ] || { echo "no suites to check" >&2; exit 1; }
checked_run() {
  local sig="$1" suite="$2" name
  name="$(basename "$suite" .rb)"
  RBS_TEST_OPT="-I $sig" RBS_CHECKED_LOG="$TMP/checked" "$RUBY" -w -I test/ruby -r rbs_setup "$suite" >"$TMP/$name.log" 2>&1
}

for suite in "${suites[@]}"; do
  name="$(basename "$suite" .rb)"
  checked_run "$PWD/sig" "$suite" || { cat "$TMP/$name.log" >&2; echo "rbs check failed: $name" >&2; exit 1; }
  grep -q ' 0 failures, 0 errors' "$TMP/$name.log" || { cat "$TMP/$name.log" >&2; exit 1; }
done
echo "checked against sig/: ${#suites[@]} suites"
checked_run "$PWD/sig" test/gem/rbs_calls.rb ||
  { cat "$TMP/rbs_calls.log" >&2; echo "rbs check failed: test/gem/rbs_calls.rb" >&2; exit 1; }

# Every method of every class the loaded extension binds, against those some call checked.
sed -n 's/^bound //p' "$TMP/checked" | sort -u >"$TMP/methods"
sed -n 's/^checked //p' "$TMP/checked" | sort -u >"$TMP/checked.sorted"
sed -n 's/^signed //p' "$TMP/checked" | sort -u >"$TMP/signed"
unsigned="$(comm -23 "$TMP/methods" "$TMP/signed")"
if [ -n "$unsigned" ]; then
  echo "sig/ has no signature for $(paste -sd ' ' <<<"$unsigned"): add it to its class's sig/<class>.rbs" >&2
  exit 1
fi
unchecked="$(comm -23 "$TMP/methods" "$TMP/checked.sorted")"
if [ -n "$unchecked" ]; then
  echo "sig/ is not checked for $(tr '\n' ' ' <<<"$unchecked"): no call of it returned (rbs_calls.rb found no sample" \
    "of its arguments' types, or its call raised); add one that returns to a suite in test/ruby" >&2
  exit 1
fi
echo "every bound method's signature checked: $(tr '\n' ' ' <"$TMP/methods")"

# The check must bite: plus_int declared to return a String.
cp -r sig "$TMP/wrong-sig"
sed -i 's/def plus_int: (Integer a, Integer b) -> Integer/def plus_int: (Integer a, Integer b) -> String/' \
  "$TMP/wrong-sig/testif.rbs"
cmp -s sig/testif.rbs "$TMP/wrong-sig/testif.rbs" && { echo "the scratch signature did not change" >&2; exit 1; }
if checked_run "$TMP/wrong-sig" test/ruby/test_calls.rb; then
  echo "a wrong signature passed the check" >&2
  exit 1
fi
grep -q 'ReturnTypeError: expected `::String`' "$TMP/test_calls.log" ||
  { cat "$TMP/test_calls.log" >&2; echo "the wrong signature failed for another reason" >&2; exit 1; }
echo "a wrong signature fails the check"
