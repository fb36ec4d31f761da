#!/usr/bin/env bash
# Makes a Ruby 3.x interpreter available and prints its prefix as the last
# line of stdout; everything else goes to stderr.
#
#   tools/ruby.sh VERSION        VERSION is 3.3 or 3.4
#
# Bookworm only ships Ruby 3.1, and the only reachable archive is Debian's,
# so other Rubies are built from Debian's rubyX.Y source package and cached
# outside the work tree, where later runs reuse them. Each version has the
# suites it is fetched from, tried in order: 3.3 comes from trixie (Debian
# 13's own Ruby) else unstable, 3.4 from experimental else unstable.
#
#   VELQUIN_RUBY_PREFIX     install prefix (default /var/cache/velquinWrp/rubyXY)
#   VELQUIN_RUBY_CONFIGURE  extra configure flags, e.g. --disable-yjit; a prefix
#                           keeps the flags it was built with, and a run with
#                           other flags rebuilds it, so give such builds their
#                           own prefix
#   VELQUIN_RUBY_SUITES     Debian suites to fetch the source from, in order
#   JOBS                    parallel make jobs (default: nproc)
#
# Runs as root, non-interactively (CI=true is fine).
set -euo pipefail

VERSION="${1:-}"
case "$VERSION" in
  3.3) DEFAULT_SUITES="trixie unstable" ;;
  3.4) DEFAULT_SUITES="experimental unstable" ;;
  *) printf 'usage: %s 3.3|3.4\n' "$0" >&2; exit 2 ;;
esac
TAG="ruby${VERSION/./}"              # ruby33: cache and log names
PKG="ruby$VERSION"                   # Debian's source package
ABI="$VERSION.0"                     # include/ruby-3.4.0, lib/ruby/gems/3.4.0
read -r -a SUITES <<<"${VELQUIN_RUBY_SUITES:-$DEFAULT_SUITES}"
CONFIGURE_EXTRA="${VELQUIN_RUBY_CONFIGURE:-}"
read -r -a CONFIGURE_FLAGS <<<"$CONFIGURE_EXTRA"
JOBS="${JOBS:-$(nproc)}"

PREFIX="${VELQUIN_RUBY_PREFIX:-/var/cache/velquinWrp/$TAG}"
PREFIX="${PREFIX%/}"
# The configure flags an install was made with, kept beside it.
FLAGS_FILE=".velquin-configure"

# Keep stdout for the prefix alone, so callers can do "$(tools/ruby.sh 3.4 | tail -n1)".
exec 3>&1 1>&2

log() { printf '%s: %s\n' "$TAG" "$*"; }
die() { log "error: $*"; exit 1; }

case "$PREFIX" in
  /?*) ;;
  *) die "VELQUIN_RUBY_PREFIX must be an absolute path (got '$PREFIX')" ;;
esac
[[ ${#SUITES[@]} -gt 0 ]] || die "VELQUIN_RUBY_SUITES is empty"
[[ "$JOBS" =~ ^[1-9][0-9]*$ ]] || die "JOBS must be a positive number (got '$JOBS')"

# A caller's Ruby settings would leak into the build and into the checks.
unset RUBYOPT RUBYLIB GEM_HOME GEM_PATH BUNDLE_GEMFILE

# Usable: the version asked for, configured with the flags asked for (an
# install from before flags were recorded had none).
is_usable() {
  local had=""
  [[ -f "$1/$FLAGS_FILE" ]] && had="$(<"$1/$FLAGS_FILE")"
  [[ -x "$1/bin/ruby" && "$had" == "$CONFIGURE_EXTRA" ]] &&
    "$1/bin/ruby" -e "exit(RUBY_VERSION.start_with?('$VERSION.') ? 0 : 1)" >/dev/null 2>&1
}

if is_usable "$PREFIX"; then
  echo "$PREFIX" >&3
  exit 0
fi

[[ $(id -u) -eq 0 ]] || die "must run as root (it installs build packages)"

# Serialise concurrent runs (a developer shell and CI on one machine); the
# loser of the race then finds the winner's install and reuses it.
mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
flock 9
if is_usable "$PREFIX"; then
  echo "$PREFIX" >&3
  exit 0
fi
if [[ -e "$PREFIX/bin/ruby" ]]; then
  log "$PREFIX holds another build (not Ruby $VERSION configured with '${CONFIGURE_EXTRA}'); rebuilding it"
fi

START=$SECONDS
STAGE="$PREFIX.tmp"          # DESTDIR of the install; renamed into place when complete
LISTS=/var/lib/apt/lists
SRC_LIST=""                  # temporary deb-src file, set once written
LISTS_BEFORE=""
WORK=""
LOG=""
# The index files of the suites fetched from, e.g. _dists_(trixie|unstable)_.
SUITES_RE="_dists_($(IFS='|'; echo "${SUITES[*]}"))_"

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }
# The index files apt keeps, one name a line, sorted for comm.
list_files() {
  local f
  for f in "$LISTS"/*; do
    if [[ -f "$f" && "$f" != "$LISTS/lock" ]]; then printf '%s\n' "${f##*/}"; fi
  done | LC_ALL=C sort
}

# Drops only the index files that the temporary entry brought in, so apt is
# left with exactly the lists it had (no network round trip needed). Should a
# list that was there before have gone, refreshes from the machine's own
# sources so that apt keeps working.
restore_lists() {
  rm -f "$SRC_LIST"
  LC_ALL=C comm -13 <(printf '%s\n' "$LISTS_BEFORE") <(list_files) |
    { grep -E "$SUITES_RE" || true; } |
    while read -r f; do rm -f "$LISTS/$f"; done
  SRC_LIST=""
  if LC_ALL=C comm -23 <(printf '%s\n' "$LISTS_BEFORE") <(list_files) | grep -q .; then
    log "apt lists changed unexpectedly; running apt-get update"
    apt_get update >&2
  fi
}

cleanup() {
  local rc=$?
  set +e
  [[ -n "$SRC_LIST" ]] && restore_lists
  if [[ $rc -ne 0 && -n "$LOG" && -s "$LOG" ]]; then
    cp -f "$LOG" "$PREFIX.failed.log" && log "build log kept in $PREFIX.failed.log"
  fi
  [[ -n "$WORK" ]] && rm -rf "$WORK"
  rm -rf "$STAGE"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

WORK="$(mktemp -d "${TMPDIR:-/tmp}/velquin-$TAG.XXXXXX")"
LOG="$WORK/build.log"
rm -rf "$STAGE" "$PREFIX.failed.log"

# Long, chatty steps go to the log; its tail is shown if they fail.
run() {
  log "$*"
  if ! "$@" >>"$LOG" 2>&1; then
    tail -n 150 "$LOG" >&2
    die "failed: $*"
  fi
}

# --- build dependencies, from the machine's own suite (bookworm) -----------
# Not build-dep against a newer suite: that would pull newer libraries into the
# system. The C extensions of Ruby 3.3 and 3.4 need only these: readline, gdbm
# and curses bindings are no longer part of them. libffi-dev is what fiddle
# needs.
DEPS=(build-essential autoconf bison pkgconf file xz-utils dpkg-dev
      ca-certificates tzdata libssl-dev libyaml-dev zlib1g-dev libffi-dev libgmp-dev)
. "$(dirname "${BASH_SOURCE[0]}")/missing_packages.sh"
mapfile -t missing < <(missing_packages "${DEPS[@]}")
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  if ! apt_get install --no-install-recommends "${missing[@]}" >>"$LOG" 2>&1; then
    # A fresh machine may have no package lists yet.
    run apt_get update
    run apt_get install --no-install-recommends "${missing[@]}"
  fi
fi

# --- source, from a temporary deb-src entry ---------------------------------
LISTS_BEFORE="$(list_files)"
SRC_LIST="/etc/apt/sources.list.d/velquinWrp-$TAG-src-$$.sources"

# Prints the versions of the source package that apt offers, highest first.
versions_desc() {
  local -a out=()
  local v i
  for v in $(apt-cache showsrc --only-source "$PKG" 2>/dev/null | sed -n 's/^Version: //p' | grep "^${VERSION/./\\.}\\." | sort -u); do
    i=0
    while ((i < ${#out[@]})) && dpkg --compare-versions "${out[i]}" gt "$v"; do i=$((i + 1)); done
    out=("${out[@]:0:i}" "$v" "${out[@]:i}")
  done
  ((${#out[@]})) && printf '%s\n' "${out[@]}"
  return 0
}

SRCDIR=""
fetch_from() {
  local suite=$1 v n=0 d
  cat >"$SRC_LIST" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  # Only this entry is refreshed, and List-Cleanup=0 stops apt from deleting
  # the machine's other lists as "unused" meanwhile.
  log "apt-get update ($suite deb-src only)"
  apt_get update -o Dir::Etc::sourcelist="$SRC_LIST" -o Dir::Etc::sourceparts=- \
    -o APT::Get::List-Cleanup=0 >>"$LOG" 2>&1 || { log "update of $suite failed"; return 1; }
  # The newest is tried first; the mirror may not carry every version listed.
  for v in $(versions_desc); do
    n=$((n + 1))
    d="$WORK/src$n"
    mkdir -p "$d"
    log "apt-get source $PKG=$v ($suite)"
    if (cd "$d" && apt_get -o APT::Sandbox::User=root source "$PKG=$v") >>"$LOG" 2>&1; then
      SRCDIR="$(find "$d" -mindepth 1 -maxdepth 1 -type d -name "$PKG-*" | head -n1)"
      [[ -n "$SRCDIR" ]] && return 0
    fi
    log "could not fetch $PKG $v"
    rm -rf "$d"
  done
  return 1
}

for suite in "${SUITES[@]}"; do
  fetch_from "$suite" && break
done
[[ -n "$SRCDIR" ]] || die "no $PKG source package could be fetched from: ${SUITES[*]}"

# The source is here: put apt back as it was now rather than after the build.
restore_lists

# --- build and install --------------------------------------------------------
cd "$SRCDIR"
log "building $(basename "$SRCDIR") in $WORK with $JOBS jobs (log: $LOG)"
# --without-baseruby: the release tarball has its generated files, and this
# keeps the result independent of whether a system Ruby is installed.
run ./configure --prefix="$PREFIX" --enable-shared --disable-install-doc --without-baseruby \
  ${CONFIGURE_FLAGS[@]+"${CONFIGURE_FLAGS[@]}"}
run make -j"$JOBS"
# Not install-nodoc: given a base ruby, its prepare-gems step downloads the
# bundled gems. install-local + install-ext give the interpreter, libruby,
# headers, extensions, default gems, and the bundled gems that the tarball
# carries unpacked.
run make install-local install-ext DESTDIR="$STAGE"

NEW="$STAGE$PREFIX"
for f in bin/ruby lib/libruby.so include/ruby-$ABI/ruby.h; do
  [[ -e "$NEW/$f" ]] || die "install lacks $f"
done

# minitest is a bundled gem, not a default one: install-ext puts it in from
# the unpacked copy in the tarball's .bundle/ (5.20.x in 3.3, 5.25.x in 3.4).
# Should a source package come without it, bookworm's ruby-minitest (5.17,
# for Ruby >= 2.6, < 4.0; works on 3.3 and 3.4, though -w shows one warning
# from its mock.rb) stands in. Its .deb is unpacked, not installed, so the
# system Ruby is untouched; its gem dir and gemspec go into this Ruby's gem
# home, where both `require "minitest"` and `gem "minitest"` find it with no
# RUBYLIB.
GEMHOME="$NEW/lib/ruby/gems/$ABI"
if ! compgen -G "$GEMHOME/specifications/minitest-5.*.gemspec" >/dev/null; then
  log "no bundled minitest; using bookworm's ruby-minitest"
  mkdir -p "$WORK/deb" "$GEMHOME/gems" "$GEMHOME/specifications"
  (cd "$WORK/deb" && run apt_get -o APT::Sandbox::User=root download ruby-minitest)
  dpkg-deb -x "$WORK"/deb/ruby-minitest_*.deb "$WORK/deb/root"
  mt_all="$WORK/deb/root/usr/share/rubygems-integration/all"
  mt_spec="$(compgen -G "$mt_all/specifications/minitest-*.gemspec" | head -n1)" ||
    die "unexpected ruby-minitest layout"
  mt_gem="$mt_all/gems/$(basename "$mt_spec" .gemspec)"
  [[ -f "$mt_gem/lib/minitest/autorun.rb" ]] || die "unexpected ruby-minitest layout"
  cp -a "$mt_gem" "$GEMHOME/gems/"
  cp -a "$mt_spec" "$GEMHOME/specifications/"
fi

printf '%s' "$CONFIGURE_EXTRA" >"$NEW/$FLAGS_FILE"

# The rename is the commit point: an interrupted run leaves only $STAGE,
# which is never taken for a usable install.
if [[ -e "$PREFIX" || -L "$PREFIX" ]]; then
  rm -rf "$PREFIX.old"
  mv "$PREFIX" "$PREFIX.old"
fi
mv "$NEW" "$PREFIX"
rm -rf "$PREFIX.old" "$STAGE"

# --- verify ---------------------------------------------------------------------
fail_verify() {
  rm -rf "$PREFIX"          # so that the next run rebuilds instead of reusing it
  die "verification failed: $*"
}
RUBY="$PREFIX/bin/ruby"
"$RUBY" -v || fail_verify "ruby -v"
# Test runs' output is kept out of the caller's log, where an empty
# "0 runs" summary could be mistaken for the project's own test result.
res="$("$RUBY" -rminitest/autorun -rfiddle -e 1 2>&1)" || fail_verify "minitest/fiddle: $res"
"$RUBY" -ropenssl -rpsych -rzlib -rsocket -e 1 || fail_verify "core extensions"
res="$(cd "$WORK" && "$RUBY" -w -e '
  require "minitest/autorun"
  class Probe < Minitest::Test
    def test_probe; assert_equal 2, 1 + 1; end
  end' 2>&1)" || fail_verify "minitest run: $res"
grep -q '1 runs, 1 assertions, 0 failures, 0 errors' <<<"$res" || fail_verify "minitest run: $res"
# Startup under -w must be silent. The program is empty because `-e 1`
# itself earns "possibly useless use of a literal" on every Ruby.
res="$("$RUBY" -w -e '' 2>&1)"
[[ -z "$res" ]] || fail_verify "ruby -w printed: $res"

log "Ruby $("$RUBY" -e 'print RUBY_VERSION') ready in $PREFIX ($((SECONDS - START)) s)"
echo "$PREFIX" >&3
