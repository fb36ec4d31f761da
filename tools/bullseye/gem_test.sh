#!/usr/bin/env bash
# The platform gem on an older system: installed, with nothing compiled, by the Ruby 3.4 of the bullseye root
# (tools/bullseye/root.sh), and run there against the libvelquin.so it was built against (a stand-in with the
# test hooks): the platform gem's use check, and the call and lifecycle suites, whose second module of the
# conventions the root's own GCC 10 builds. Only the gem's 3.4 build runs there.
#   tools/bullseye/gem_test.sh ROOT GEM USE_RB LIBVELQUIN_SO
# USE_RB is platform_gem.sh's use check; it reads EXPECT_VELQUIN_LIB, EXPECT_CONSTANTS (passed on from the
# caller's environment) and GEM_HOME. Non-zero on failure.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
root="$1" gem="$2" use_rb="$3" library="$4"
fail() { echo "bullseye gem: $*" >&2; exit 1; }
ruby=/opt/ruby34/bin/ruby

work="$(mktemp -d "$root/tmp/velquinWrp-gem.XXXXXX")"
inside="${work#"$root"}"
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$root/proc"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mount -t proc proc "$root/proc" && mounted=1
in_root() { chroot "$root" /usr/bin/env -i PATH=/opt/ruby34/bin:/usr/bin:/bin HOME="$inside" LANG=C.UTF-8 "$@"; }

# The sources the root compiles and the suites it runs, laid out as in the repository.
# Every helper of the Ruby suites goes along (the suites' shared files are all but the test_*.rb).
(cd "$top" && cp --parents -r -t "$work" sources.txt runtime test/crossmod \
  $(find test/ruby -maxdepth 1 -name '*.rb' ! -name 'test_*.rb') test/ruby/test_calls.rb test/ruby/test_lifecycle.rb)
cp "$gem" "$use_rb" "$work/"
mkdir "$work/lib" "$work/run"
cp "$library" "$work/lib/libvelquin.so"
mapfile -t runtime < <(awk -v d="$inside" '$1 == "runtime" { print d "/" $2 }' "$top/sources.txt")
hdr="$(in_root "$ruby" -e 'print RbConfig::CONFIG["rubyhdrdir"], " ", RbConfig::CONFIG["rubyarchhdrdir"]')"
read -r hdr_dir arch_hdr_dir <<<"$hdr"
# The second module of the conventions, for the call suite's cross-module cases.
# Built as test/CMakeLists.txt builds it: every source of its folder, with the runtime's definition.
cross=("$work"/test/crossmod/*.cpp)
cross=("${cross[@]/#$work/$inside}")
in_root g++ -std=c++17 -O1 -fPIC -shared -fvisibility=hidden -fvisibility-inlines-hidden -DVELQUIN_RUNTIME=1 -I "$inside" \
  -isystem "$hdr_dir" -isystem "$arch_hdr_dir" -Wl,--exclude-libs,ALL -Wl,-z,now -o "$inside/lib/velquinCross.so" \
  "${cross[@]}" "${runtime[@]}" || fail "velquinCross does not build with the root's g++"

echo "== gem install on $(in_root "$ruby" -e 'print RUBY_DESCRIPTION') ($(in_root ldd --version | head -n 1))"
out="$(in_root "$ruby" -S gem install --local --no-document --install-dir "$inside/gems" "$inside/$(basename "$gem")" 2>&1)" ||
  fail "gem install failed: $out"
grep -q -i 'Building native extensions' <<<"$out" && fail "gem install compiled: $out"
# The Ruby's own gems (minitest) stay visible beside the installed one.
default_gems="$(in_root "$ruby" -e 'print Gem.default_dir')"
run() {
  in_root GEM_HOME="$inside/gems" GEM_PATH="$inside/gems:$default_gems" LD_LIBRARY_PATH="$inside/lib" VELQUIN_LIB_DIR="$inside/lib" \
    RUBY="$ruby" "$@"
}
run EXPECT_VELQUIN_LIB="$inside/lib/libvelquin.so" EXPECT_CONSTANTS="${EXPECT_CONSTANTS:?}" sh -c "cd $inside/run && $ruby -w $inside/$(basename "$use_rb")" ||
  fail "the use check fails"
for suite in test_calls test_lifecycle; do
  run "$ruby" -w "$inside/test/ruby/$suite.rb" >"$work/$suite.log" 2>&1 || { cat "$work/$suite.log" >&2; fail "$suite fails"; }
  tail -n 1 "$work/$suite.log"
done
echo "bullseye: the platform gem installs and runs"
