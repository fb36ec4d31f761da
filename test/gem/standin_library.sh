# shellcheck shell=bash
# Sourced by the gem suites (which set ROOT, CXX and fail): the stand-in library built outside the build.

# standin_library OUT [FLAGS...]: the stand-in's sources, as sources.txt lists them, compiled into the
# shared library OUT with the given flags (optimisation, sanitizers, include folders searched before ROOT).
standin_library() {
  local out="$1" standin
  shift
  mapfile -t standin < <(awk -v root="$ROOT" '$1 == "standin" { print root "/" $2 }' "$ROOT/sources.txt")
  [ ${#standin[@]} -gt 0 ] || fail "no standin sources in sources.txt"
  "$CXX" -std=c++17 -fPIC -shared "$@" -I "$ROOT" -o "$out" "${standin[@]}"
}
