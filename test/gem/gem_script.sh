# shellcheck shell=bash
# Sourced first by the gem suites (those that build velquin folders of their own use standin_library): strict mode, ROOT, RUBY and CXX, a
# scratch folder TMP removed on exit, fail() naming the suite, and standin_library.
#   . "$(dirname "$0")/gem_script.sh" TMP_TAG "SUITE NAME"
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
RUBY="${RUBY:-ruby}"
CXX="${CXX:-g++}"
TMP="$(mktemp -d "${TMPDIR:-/tmp}/velquinWrp-$1.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT
GEM_SCRIPT_NAME="$2"
fail() { echo "$GEM_SCRIPT_NAME: $*" >&2; exit 1; }
. "$ROOT/test/gem/standin_library.sh"
