#!/usr/bin/env bash
# The platform gem's floor gate (tools/platform_gem/floor.rb): small libraries, each with one fault, are
# refused with the offending symbol, path or library named; the runtime's own build of the libstdc++ helper
# passes; and tools/platform_gem.rb refuses to pack a prebuilt folder that has a fault, a gem for a platform
# other than glibc's, or for a Ruby that does not exist. Non-zero on failure.
. "$(dirname "$0")/gem_script.sh" floor "platform floor"

cat >"$TMP/array.cpp" <<'CPP'
// std::allocator calls std::__throw_bad_array_new_length() on a length too large (GLIBCXX_3.4.29, GCC 11 on).
#include <memory>
extern "C" __attribute__((visibility("default"))) int* make_array(unsigned long n) { return std::allocator<int>().allocate(n); }
CPP
cat >"$TMP/random.c" <<'C'
#include <stdlib.h>
unsigned int random_value(void) { return arc4random(); }
C
echo 'int other(void) { return 1; }' >"$TMP/other.c"
cc -shared -fPIC -o "$TMP/libother.so" "$TMP/other.c"
echo 'int other(void); int uses_other(void) { return other(); }' >"$TMP/uses.c"
NOW=-Wl,-z,now

# name|expected text|command that builds $TMP/name.so
cases=(
  "clean|-|$CXX -shared -fPIC -O2 $NOW -o $TMP/clean.so $TMP/array.cpp $ROOT/runtime/libstdcxx_floor.cpp"
  "glibcxx|_ZSt28__throw_bad_array_new_lengthv@GLIBCXX_3.4.29 is above GLIBCXX_3.4.21|$CXX -shared -fPIC -O2 $NOW -o $TMP/glibcxx.so $TMP/array.cpp"
  "runpath|RUNPATH /build/machine/lib: a folder of the build machine|$CXX -shared -fPIC $NOW -Wl,-rpath,'\$ORIGIN:/build/machine/lib' -o $TMP/runpath.so $TMP/array.cpp $ROOT/runtime/libstdcxx_floor.cpp"
  "absolute|NEEDED $TMP/libother.so: not one of|cc -shared -fPIC $NOW -o $TMP/absolute.so $TMP/uses.c $TMP/libother.so"
  "lazy|not linked with -z now|$CXX -shared -fPIC -Wl,-z,lazy -o $TMP/lazy.so $TMP/array.cpp $ROOT/runtime/libstdcxx_floor.cpp"
)
if echo '#include <stdlib.h>
int main(void) { return (int)arc4random() & 0; }' | cc -x c -o /dev/null - 2>/dev/null; then
  cases+=("glibc|arc4random@GLIBC_2.36 is above GLIBC_2.17|cc -shared -fPIC $NOW -o $TMP/glibc.so $TMP/random.c")
fi
for entry in "${cases[@]}"; do
  IFS='|' read -r name expected command <<<"$entry"
  eval "$command" || fail "$name: could not build"
  status=0
  out="$("$RUBY" "$ROOT/tools/platform_gem/floor.rb" "$TMP/$name.so")" || status=$?
  if [ "$expected" = - ]; then
    [ "$status" = 0 ] && [ -z "$out" ] || fail "$name: refused: $out"
  else
    [ "$status" = 1 ] && grep -q -F -e "$TMP/$name.so: $expected" <<<"$out" || fail "$name: expected '$expected', got: $out"
  fi
  echo "$name: ${out:-passes}"
done

# A prebuilt folder that keeps a build folder's RUNPATH is not packed.
mkdir -p "$TMP/prebuilt/velquinWrp"
cp "$TMP/runpath.so" "$TMP/prebuilt/velquinWrp.so"
cp "$TMP/clean.so" "$TMP/prebuilt/velquinWrp/ring.so"
if (cd "$ROOT" && VELQUIN_STAND_IN=1 VELQUIN_GEM_PLATFORM=x86_64-linux-gnu "$RUBY" tools/platform_gem.rb "$TMP/pkg" \
      --prebuilt 3.1="$TMP/prebuilt") >"$TMP/pack.log" 2>&1; then
  fail "a prebuilt extension with a RUNPATH was packed"
fi
grep -q -F "lib/velquinWrp/3.1/velquinWrp.so: RUNPATH /build/machine/lib" "$TMP/pack.log" ||
  { cat "$TMP/pack.log" >&2; fail "the refusal does not name the RUNPATH"; }
if (cd "$ROOT" && VELQUIN_STAND_IN=1 VELQUIN_GEM_PLATFORM=x86_64-linux "$RUBY" tools/platform_gem.rb "$TMP/pkg" \
      --prebuilt 3.1="$TMP/prebuilt") >"$TMP/pack.log" 2>&1; then
  fail "a gem for x86_64-linux, which musl systems take too, was packed"
fi
grep -q -F "is for x86_64-linux-gnu or aarch64-linux-gnu, not x86_64-linux" "$TMP/pack.log" || { cat "$TMP/pack.log" >&2; fail "no platform refusal"; }
# A Ruby that does not exist is named, without a backtrace.
if (cd "$ROOT" && VELQUIN_STAND_IN=1 "$RUBY" tools/platform_gem.rb "$TMP/pkg" "$TMP/no-such-ruby") >"$TMP/pack.log" 2>&1; then
  fail "a gem was packed for a Ruby that does not exist"
fi
grep -q -F "the Ruby $TMP/no-such-ruby (VELQUIN_RUBIES, or the command line) cannot run: No such file or directory" "$TMP/pack.log" &&
  ! grep -q -F "from " "$TMP/pack.log" || { cat "$TMP/pack.log" >&2; fail "no plain refusal of a missing Ruby"; }
echo "platform floor passed"
