#!/usr/bin/env bash
# YARD reports every class, module and method of the documentation sources documented, and those are
# exactly the public methods the built extensions define (a method added to the binding without
# documentation fails here).
set -euo pipefail
cd "$(dirname "$0")/../.."
RUBY="${RUBY:-ruby}"
LIB_DIR="${VELQUIN_LIB_DIR:-build/lib}"
TMP="$(mktemp -d "${TMPDIR:-/tmp}/velquinWrp-docs.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT
command -v yard >/dev/null || { echo "yard is missing: install Debian's yard (tools/prereqs.sh --test)" >&2; exit 1; }

yard stats --list-undoc --db "$TMP/yardoc" >"$TMP/stats.log" 2>&1 || { cat "$TMP/stats.log" >&2; exit 1; }
if grep -q -E '^\[(warn|error)\]' "$TMP/stats.log" || ! grep -q '100.00% documented' "$TMP/stats.log"; then
  cat "$TMP/stats.log" >&2
  echo "yard stats: not everything is documented" >&2
  exit 1
fi
yard list --query 'type == :method' --db "$TMP/yardoc" 2>/dev/null | awk '{print $2}' | sort >"$TMP/documented"

"$RUBY" -I "$LIB_DIR" -r velquinWrp -r velquinWrp/ring -e '
  methods = VelquinWrp::TestIF.public_instance_methods(false).map { |m| "VelquinWrp::TestIF##{m}" }
  methods << "VelquinWrp::TestIF#initialize" if VelquinWrp::TestIF.private_instance_methods(false).include?(:initialize)
  methods += VelquinWrpRing.singleton_methods(false).map { |m| "VelquinWrpRing.#{m}" }
  puts methods.sort' >"$TMP/defined"
diff -u "$TMP/defined" "$TMP/documented" >&2 || { echo "documented methods (+) differ from the defined ones (-)" >&2; exit 1; }
echo "yard: $(grep -o '[0-9.]*% documented' "$TMP/stats.log"), $(wc -l <"$TMP/documented") methods"
