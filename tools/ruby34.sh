#!/usr/bin/env bash
# Makes a Ruby 3.4 interpreter available and prints its prefix as the last
# line of stdout; everything else goes to stderr.
#
# Bookworm only ships Ruby 3.1, and the only reachable archive is Debian's,
# so Ruby 3.4 is built from Debian's ruby3.4 source package (experimental,
# else unstable) and cached outside the work tree, where later runs reuse it.
#
#   VELQUIN_RUBY34_PREFIX  install prefix (default /var/cache/velquinWrp/ruby34)
#   VELQUIN_RUBY34_CONFIGURE_FLAGS  extra configure flags (e.g. --disable-yjit; use its own prefix)
#   VELQUIN_RUBY34_JOBS    make jobs (default nproc)
#
# Runs as root, non-interactively (CI=true is fine).
set -euo pipefail

PREFIX="${VELQUIN_RUBY34_PREFIX:-/var/cache/velquinWrp/ruby34}"
PREFIX="${PREFIX%/}"
read -r -a EXTRA_CONFIGURE <<<"${VELQUIN_RUBY34_CONFIGURE_FLAGS:-}"
JOBS="${VELQUIN_RUBY34_JOBS:-$(nproc)}"

# Keep stdout for the prefix alone, so callers can do "$(tools/ruby34.sh | tail -n1)".
exec 3>&1 1>&2

log() { printf 'ruby34: %s\n' "$*"; }
die() { log "error: $*"; exit 1; }

case "$PREFIX" in
  /?*) ;;
  *) die "VELQUIN_RUBY34_PREFIX must be an absolute path (got '$PREFIX')" ;;
esac

# A caller's Ruby settings would leak into the build and into the checks.
unset RUBYOPT RUBYLIB GEM_HOME GEM_PATH BUNDLE_GEMFILE

is_usable() {
  [[ -x "$1/bin/ruby" ]] &&
    "$1/bin/ruby" -e 'exit(RUBY_VERSION.start_with?("3.4") ? 0 : 1)' >/dev/null 2>&1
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

START=$SECONDS
STAGE="$PREFIX.tmp"          # DESTDIR of the install; renamed into place when complete
LISTS=/var/lib/apt/lists
SRC_LIST=""                  # temporary deb-src file, set once written
LISTS_BEFORE=""
WORK=""
LOG=""

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }
# The index files apt keeps, one name a line, sorted for comm.
list_files() {
  local f
  for f in "$LISTS"/*; do
    if [[ -f "$f" && "$f" != "$LISTS/lock" ]]; then printf '%s\n' "${f##*/}"; fi
  done | LC_ALL=C sort
}

cleanup() {
  local rc=$?
  set +e
  if [[ -n "$SRC_LIST" ]]; then
    rm -f "$SRC_LIST"
    # Drop only the index files that the temporary entry brought in, so apt
    # is left with exactly the lists it had (no network round trip needed).
    LC_ALL=C comm -13 <(printf '%s\n' "$LISTS_BEFORE") <(list_files) |
      grep -E '_dists_(experimental|unstable)_' |
      while read -r f; do rm -f "$LISTS/$f"; done
    # Should a list that was there before have gone, refresh from the
    # machine's own sources so that apt keeps working.
    if LC_ALL=C comm -23 <(printf '%s\n' "$LISTS_BEFORE") <(list_files) | grep -q .; then
      log "apt lists changed unexpectedly; running apt-get update"
      apt_get update >&2
    fi
  fi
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

WORK="$(mktemp -d "${TMPDIR:-/tmp}/velquin-ruby34.XXXXXX")"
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
# Not build-dep against experimental: that would pull newer libraries into the
# system. Ruby 3.4's C extensions need only these: readline, gdbm and curses
# bindings are no longer part of it. libffi-dev is what fiddle needs.
DEPS=(build-essential autoconf bison pkgconf file xz-utils dpkg-dev
      ca-certificates tzdata libssl-dev libyaml-dev zlib1g-dev libffi-dev libgmp-dev)
missing=()
for p in "${DEPS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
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
SRC_LIST="/etc/apt/sources.list.d/velquinWrp-ruby34-src-$$.sources"

# Prints the 3.4.x versions of ruby3.4 that apt offers, highest first.
versions_desc() {
  local -a out=()
  local v i
  for v in $(apt-cache showsrc --only-source ruby3.4 2>/dev/null | sed -n 's/^Version: //p' | grep '^3\.4\.' | sort -u); do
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
    log "apt-get source ruby3.4=$v ($suite)"
    if (cd "$d" && apt_get -o APT::Sandbox::User=root source "ruby3.4=$v") >>"$LOG" 2>&1; then
      SRCDIR="$(find "$d" -mindepth 1 -maxdepth 1 -type d -name 'ruby3.4-*' | head -n1)"
      [[ -n "$SRCDIR" ]] && return 0
    fi
    log "could not fetch ruby3.4 $v"
    rm -rf "$d"
  done
  return 1
}

fetch_from experimental || fetch_from unstable || die "no ruby3.4 source package could be fetched"

# The source is here: put apt back as it was now rather than after the build.
rm -f "$SRC_LIST"
LC_ALL=C comm -13 <(printf '%s\n' "$LISTS_BEFORE") <(list_files) |
  grep -E '_dists_(experimental|unstable)_' |
  while read -r f; do rm -f "$LISTS/$f"; done
SRC_LIST=""
if LC_ALL=C comm -23 <(printf '%s\n' "$LISTS_BEFORE") <(list_files) | grep -q .; then
  run apt_get update
fi

# --- build and install --------------------------------------------------------
cd "$SRCDIR"
log "building $(basename "$SRCDIR") in $WORK with $JOBS jobs (log: $LOG)"
# --without-baseruby: the release tarball has its generated files, and this
# keeps the result independent of whether a system Ruby is installed.
run ./configure --prefix="$PREFIX" --enable-shared --disable-install-doc --without-baseruby "${EXTRA_CONFIGURE[@]}"
run make -j"$JOBS"
# Not install-nodoc: given a base ruby, its prepare-gems step downloads the
# bundled gems. install-local + install-ext give the interpreter, libruby,
# headers, extensions, default gems, and the bundled gems that the tarball
# carries unpacked.
run make install-local install-ext DESTDIR="$STAGE"

NEW="$STAGE$PREFIX"
for f in bin/ruby lib/libruby.so include/ruby-3.4.0/ruby.h; do
  [[ -e "$NEW/$f" ]] || die "install lacks $f"
done

# minitest is a bundled gem in 3.4, not a default one: install-ext puts it in
# from the unpacked copy in the tarball's .bundle/ (5.25.x). Should a source
# package come without it, bookworm's ruby-minitest (5.17, for Ruby >= 2.6,
# < 4.0; works on 3.4, though -w shows one warning from its mock.rb) stands
# in. Its .deb is unpacked, not installed, so the system Ruby is untouched;
# its gem dir and gemspec go into this Ruby's gem home, where both
# `require "minitest"` and `gem "minitest"` find it with no RUBYLIB.
GEMHOME="$NEW/lib/ruby/gems/3.4.0"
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
