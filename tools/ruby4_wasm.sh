#!/usr/bin/env bash
# Runs test/wasm/ruby4.js on the given project files in real Ruby 4.0.0 and 4.1.0dev: npm's ruby.wasm
# builds (@ruby/4.0-wasm-wasi and @ruby/head-wasm-wasi, driven by @ruby/wasm-wasi, all pinned), installed
# once into the cache outside the work tree, like the Rubies of tools/ruby.sh.
#
#   tools/ruby4_wasm.sh FILE...
#   VELQUIN_WASM_PREFIX   install folder (default /var/cache/velquinWrp/ruby4-wasm)
#
# Node: the machine's /usr/bin/node (20.x); without one, Debian's nodejs and npm (18.x), which run it too.
set -euo pipefail

PREFIX="${VELQUIN_WASM_PREFIX:-/var/cache/velquinWrp/ruby4-wasm}"
VERSION=2.10.1
# The in-memory WASI that @ruby/wasm-wasi itself uses in browsers, at the version it depends on.
PACKAGES=("@ruby/wasm-wasi@$VERSION" "@ruby/4.0-wasm-wasi@$VERSION" "@ruby/head-wasm-wasi@$VERSION"
          "@bjorn3/browser_wasi_shim@0.4.2")
(( $# > 0 )) || { printf 'usage: %s FILE...\n' "$0" >&2; exit 2; }
log() { printf 'ruby4_wasm: %s\n' "$*"; }

export DEBIAN_FRONTEND=noninteractive
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  [[ $(id -u) -eq 0 ]] || { log "node and npm are missing, and installing them needs root"; exit 1; }
  log "installing Debian's nodejs and npm"
  apt-get -y -q -o DPkg::Lock::Timeout=600 update
  apt-get -y -q -o DPkg::Lock::Timeout=600 install nodejs npm
fi

# Serialise concurrent runs; the loser finds the winner's install.
mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
flock 9
STAMP="$PREFIX/installed"
if [[ "$(cat "$STAMP" 2>/dev/null)" != "${PACKAGES[*]}" ]]; then
  log "installing ${PACKAGES[*]} into $PREFIX"
  rm -rf "$PREFIX.tmp"
  mkdir -p "$PREFIX.tmp"
  npm install --prefix "$PREFIX.tmp" --no-audit --no-fund --ignore-scripts --loglevel=error "${PACKAGES[@]}"
  printf '%s\n' "${PACKAGES[*]}" >"$PREFIX.tmp/installed"
  rm -rf "$PREFIX"
  mv "$PREFIX.tmp" "$PREFIX"
fi
exec 9>&-
exec node --no-warnings "$(dirname "$0")/../test/wasm/ruby4.js" "$PREFIX/node_modules" "$@"
