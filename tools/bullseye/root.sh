#!/usr/bin/env bash
# Makes a Debian bullseye root (glibc 2.31, the libstdc++ of GCC 10: older than the build machine's) with a
# Ruby 3.4 built inside it by tools/ruby.sh, once, cached beside the built Rubies, and prints its path as the
# last line of stdout. make test-platform-gem installs the platform gem there and runs it, as a user of an
# older system would.
#
#   tools/bullseye/root.sh           exit 77: this kernel (or container) refuses chroot; the caller skips, saying so
#   tools/bullseye/root.sh --check   only that check, silently
#
#   VELQUIN_BULLSEYE_ROOT    the root (default /var/cache/velquinWrp/bullseye-amd64)
#   VELQUIN_BULLSEYE_MIRROR  the Debian archive debootstrap fetches from (default: deb.debian.org)
#   JOBS                     parallel make jobs of the Ruby build (default: nproc)
#
# Runs as root, non-interactively.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

ROOT="${VELQUIN_BULLSEYE_ROOT:-/var/cache/velquinWrp/bullseye-amd64}"
ROOT="${ROOT%/}"
MIRROR="${VELQUIN_BULLSEYE_MIRROR:-http://deb.debian.org/debian}"
# tools/ruby.sh's build dependencies (taken from the root's own suite), g++ for the test modules, and what
# apt needs to fetch Ruby's source. Bullseye has no Ruby 3.1 or 3.3 source; 3.4 comes from experimental.
ROOT_PACKAGES=build-essential,autoconf,bison,pkgconf,file,xz-utils,dpkg-dev,ca-certificates,tzdata,libssl-dev,libyaml-dev,zlib1g-dev,libffi-dev,libgmp-dev
RUBY_PREFIX=/opt/ruby34
# The build only has to run the suites: unoptimised, without debug information, it takes half the time.
RUBY_CONFIGURE="optflags=-O1 debugflags=-g0"
READY="$ROOT_PACKAGES $RUBY_PREFIX $RUBY_CONFIGURE"

exec 3>&1 1>&2
log() { printf 'bullseye: %s\n' "$*"; }
die() { log "error: $*"; exit 1; }
[[ $(id -u) -eq 0 ]] || die "must run as root (it installs debootstrap and makes the root)"
case "$ROOT" in /?*) ;; *) die "VELQUIN_BULLSEYE_ROOT must be an absolute path (got '$ROOT')" ;; esac
chroot / /bin/true 2>/dev/null || exit 77
[[ "${1:-}" == --check ]] && exit 0

usable() {
  [[ -f "$ROOT/.velquin-ready" && "$(<"$ROOT/.velquin-ready")" == "$READY" ]] &&
    chroot "$ROOT" "$RUBY_PREFIX/bin/ruby" -e 'exit(RUBY_VERSION.start_with?("3.4.") ? 0 : 1)' 2>/dev/null
}
if usable; then
  echo "$ROOT" >&3
  exit 0
fi

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=600 "$@"; }
if ! dpkg-query -W -f='${Status}' debootstrap 2>/dev/null | grep -q 'install ok installed'; then
  log "installing debootstrap"
  apt_get update
  apt_get install --no-install-recommends debootstrap >/dev/null
fi

mkdir -p "$(dirname "$ROOT")"
exec 9>"$ROOT.lock"
flock 9
if usable; then
  echo "$ROOT" >&3
  exit 0
fi

# Made beside it and renamed into place when complete: an interrupted run is never taken for a root.
NEW="$ROOT.tmp"
cleanup() {
  umount "$NEW/proc" 2>/dev/null || true
  rm -rf --one-file-system "$NEW"
}
trap cleanup EXIT
start=$SECONDS
# An interrupted run may have left its /proc mounted there: never remove through a mount.
umount "$NEW/proc" 2>/dev/null || true
rm -rf --one-file-system "$NEW" "$ROOT.old"
log "making the bullseye root in $ROOT (debootstrap, about a minute)"
if ! debootstrap --variant=minbase --include="$ROOT_PACKAGES" bullseye "$NEW" "$MIRROR" >"$ROOT.log" 2>&1; then
  tail -n 40 "$ROOT.log"
  die "debootstrap failed (log: $ROOT.log)"
fi
# apt inside the root keeps the host's view of the archive's dates: without it, the experimental suite's
# Release file counts as expired there.
apt-config dump | grep -E '^Acquire::Check-(Valid-Until|Date) ' >"$NEW/etc/apt/apt.conf.d/99velquin-host" || true
cp /etc/resolv.conf "$NEW/etc/resolv.conf"
mount -t proc proc "$NEW/proc"
cp "$here/../ruby.sh" "$NEW/tmp/velquin-ruby.sh"
log "building Ruby 3.4 in the root with tools/ruby.sh (log: $ROOT.log)"
if ! chroot "$NEW" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root JOBS="${JOBS:-$(nproc)}" \
     VELQUIN_RUBY_PREFIX="$RUBY_PREFIX" VELQUIN_RUBY_CONFIGURE="$RUBY_CONFIGURE" \
     bash /tmp/velquin-ruby.sh 3.4 >>"$ROOT.log" 2>&1; then
  tail -n 60 "$ROOT.log"
  die "the Ruby 3.4 build in the root failed (log: $ROOT.log)"
fi
umount "$NEW/proc"
rm -f "$NEW/tmp/velquin-ruby.sh"
rm -rf "$NEW"/var/cache/apt/archives/*.deb
printf '%s' "$READY" >"$NEW/.velquin-ready"
[[ -e "$ROOT" ]] && mv "$ROOT" "$ROOT.old"
mv "$NEW" "$ROOT"
rm -rf "$ROOT.old"
trap - EXIT
log "root ready in $((SECONDS - start)) s"
echo "$ROOT" >&3
