#!/usr/bin/env bash
# Validates sig/*.rbs (`rbs -I sig validate`) with the rbs gem that ships with Ruby; non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUBY="${RUBY:-ruby}"
log="$(mktemp)"
trap 'rm -f "$log" "$log.base"' EXIT

# Debian's ruby has the bundled gem without an `rbs` command on PATH: Gem.bin_path finds its executable.
rbs() { "$RUBY" -e 'load Gem.bin_path("rbs", "rbs")' -- "$@"; }

if ! rbs -I sig validate >"$log" 2>&1; then
  grep -v '^Validating ' "$log" >&2 || true
  echo "rbs validate failed" >&2
  exit 1
fi
# A path mistake would validate the core library alone: the project's declarations must be loaded too.
rbs -I sig list >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
for name in '::SWIG::TYPE_p_char (class)' '::ObjectPreviouslyDeleted (class)' '::NullReferenceError (class)'; do
  grep -qxF "$name" "$log" || { echo "rbs does not see $name" >&2; exit 1; }
done

# Each bound class, a binding/<class>.cpp of sources.txt, has its own sig/<class>.rbs declaring the class and
# its pointer class; sig/velquinWrp.rbs declares the rest, and no other file is there.
rbs -I sig/velquinWrp.rbs list >"$log.base" 2>&1 || { cat "$log.base" >&2; exit 1; }
mapfile -t classes < <(sed -n 's|^binding binding/\([^/]*\)\.cpp$|\1|p' sources.txt)
[ ${#classes[@]} -gt 0 ] || { echo "sources.txt lists no binding files" >&2; exit 1; }
for file in "${classes[@]}"; do
  [ -f "sig/$file.rbs" ] || { echo "binding/$file.cpp has no sig/$file.rbs" >&2; exit 1; }
  rbs -I sig/velquinWrp.rbs -I "sig/$file.rbs" list >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  own="$(grep -vxF -f "$log.base" "$log" | sort)"
  name="$(sed -n 's/^::VelquinWrp::\([A-Za-z0-9_]*\) (class)$/\1/p' <<<"$own")"
  expected="$(printf '::SWIG::TYPE_p_%s (class)\n::VelquinWrp::%s (class)' "$name" "$name")"
  if [ "${name,,}" != "${file,,}" ] || [ "$own" != "$expected" ]; then
    echo "sig/$file.rbs must declare the class of binding/$file.cpp and its pointer class, and nothing else; it declares:" >&2
    echo "${own:-nothing}" >&2
    exit 1
  fi
done
extra="$(ls sig | grep -v -x -e velquinWrp.rbs $(printf -- '-e %s.rbs ' "${classes[@]}") || true)"
[ -z "$extra" ] || { echo "sig/ holds files of no bound class: $extra" >&2; exit 1; }
echo "sig/ valid (rbs $("$RUBY" -e 'gem "rbs"; require "rbs"; print RBS::VERSION')), a file for each of: ${classes[*]}"
