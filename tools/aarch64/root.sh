#!/usr/bin/env bash
# Makes the arm64 side of the build machine ready and prints the arm64 root's path as the last line of stdout:
# Debian's cross compiler, qemu's user-mode emulator registered with binfmt_misc, and an arm64 Debian bookworm
# root with the root's Ruby 3.1 and GoogleTest, made once with debootstrap and cached like the built Rubies.
#
#   tools/aarch64/root.sh            exit 77: the kernel refuses binfmt_misc (the caller skips, saying so)
#   tools/aarch64/root.sh --binfmt   only mounts binfmt_misc, silently: exit 77 where the kernel refuses it
#
#   VELQUIN_AARCH64_ROOT   the root (default /var/cache/velquinWrp/arm64-bookworm)
#   VELQUIN_AARCH64_MIRROR the Debian archive debootstrap fetches from (default: the machine's own)
#
# Runs as root, non-interactively.
set -euo pipefail

ROOT="${VELQUIN_AARCH64_ROOT:-/var/cache/velquinWrp/arm64-bookworm}"
ROOT="${ROOT%/}"
MIRROR="${VELQUIN_AARCH64_MIRROR:-http://deb.debian.org/debian}"
# What the suites need in the root: Ruby 3.1's headers and library (and with them its minitest, fiddle and json),
# GoogleTest's headers and static libraries for the C++ suites, nm and Graphviz for the module and ring suites.
ROOT_PACKAGES=ruby3.1-dev,libgtest-dev,binutils,graphviz
HOST_PACKAGES=(qemu-user-static binfmt-support debootstrap g++-aarch64-linux-gnu)

exec 3>&1 1>&2
log() { printf 'aarch64: %s\n' "$*"; }
die() { log "error: $*"; exit 1; }
[[ $(id -u) -eq 0 ]] || die "must run as root (it installs packages, registers the emulator and makes the root)"
case "$ROOT" in /?*) ;; *) die "VELQUIN_AARCH64_ROOT must be an absolute path (got '$ROOT')" ;; esac

# Without binfmt_misc no arm64 program can run here at all.
BINFMT=/proc/sys/fs/binfmt_misc
if [[ ! -e $BINFMT/register ]] && ! mount -t binfmt_misc binfmt_misc $BINFMT 2>/dev/null; then
  exit 77
fi
[[ "${1:-}" == --binfmt ]] && exit 0

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=600 "$@"; }
. "$(dirname "${BASH_SOURCE[0]}")/../missing_packages.sh"
mapfile -t missing < <(missing_packages "${HOST_PACKAGES[@]}")
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  apt_get update
  apt_get install --no-install-recommends "${missing[@]}" >/dev/null
fi

# The emulator, registered for arm64 programs (with the F flag, so it also runs inside the root).
if [[ "$(cat $BINFMT/qemu-aarch64 2>/dev/null | head -n1)" != enabled ]]; then
  update-binfmts --enable qemu-aarch64 || die "update-binfmts --enable qemu-aarch64 failed"
fi

usable() { [[ -f "$ROOT/.velquin-packages" && "$(<"$ROOT/.velquin-packages")" == "$ROOT_PACKAGES" ]]; }
if ! usable; then
  mkdir -p "$(dirname "$ROOT")"
  exec 9>"$ROOT.lock"
  flock 9
  if ! usable; then
    # Made beside it and renamed into place when complete: an interrupted run is never taken for a root.
    start=$SECONDS
    rm -rf "$ROOT.tmp" "$ROOT.old"
    log "making the arm64 bookworm root in $ROOT (debootstrap, about 2 minutes)"
    if ! debootstrap --arch=arm64 --variant=minbase --include="$ROOT_PACKAGES" bookworm "$ROOT.tmp" "$MIRROR" \
         >"$ROOT.log" 2>&1; then
      tail -n 40 "$ROOT.log"
      rm -rf "$ROOT.tmp"
      die "debootstrap failed (log: $ROOT.log)"
    fi
    # Nothing is ever installed in it later, so its package cache goes.
    rm -rf "$ROOT.tmp"/var/cache/apt/archives/*.deb "$ROOT.tmp"/var/lib/apt/lists/*_dists_*
    out="$(chroot "$ROOT.tmp" /usr/bin/ruby -e 'print RUBY_PLATFORM')" || die "the root's ruby does not run"
    [[ "$out" == aarch64-linux* ]] || die "the root's ruby reports $out"
    printf '%s' "$ROOT_PACKAGES" >"$ROOT.tmp/.velquin-packages"
    [[ -e "$ROOT" ]] && mv "$ROOT" "$ROOT.old"
    mv "$ROOT.tmp" "$ROOT"
    rm -rf "$ROOT.old"
    log "root ready in $((SECONDS - start)) s"
  fi
fi
echo "$ROOT" >&3
