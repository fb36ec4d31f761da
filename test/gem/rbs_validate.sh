#!/usr/bin/env bash
# Validates sig/*.rbs (`rbs -I sig validate`) with the rbs gem that ships with Ruby; non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUBY="${RUBY:-ruby}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

# Debian's ruby has the bundled gem without an `rbs` command on PATH: Gem.bin_path finds its executable.
rbs() { "$RUBY" -e 'load Gem.bin_path("rbs", "rbs")' -- "$@"; }

if ! rbs -I sig validate >"$log" 2>&1; then
  grep -v '^Validating ' "$log" >&2 || true
  echo "rbs validate failed" >&2
  exit 1
fi
# A path mistake would validate the core library alone: the project's declarations must be loaded too.
rbs -I sig list >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
for name in '::VelquinWrp::TestIF (class)' '::SWIG::TYPE_p_char (class)' '::ObjectPreviouslyDeleted (class)' \
            '::NullReferenceError (class)'; do
  grep -qxF "$name" "$log" || { echo "rbs does not see $name" >&2; exit 1; }
done
echo "sig/ valid (rbs $("$RUBY" -e 'gem "rbs"; require "rbs"; print RBS::VERSION'))"
