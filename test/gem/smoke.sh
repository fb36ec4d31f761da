#!/usr/bin/env bash
# Gem smoke test: builds the gem, installs it into temporary gem homes (without a velquin, with a library that
# lacks TestIF's symbols and with a file that is no library, all of which must fail and say why; with the
# stand-in on request, saying so without a terminal; linked to an installed velquin through each way of naming
# it, relative paths among them) and uses it from outside the repository. Non-zero on failure.
set -euo pipefail

if [ "${VELQUIN_SANITIZED:-}" = "1" ]; then
  # The gem compiles with plain flags; under the preloaded sanitizers there is nothing of it to check.
  echo "gem smoke test skipped: sanitized build"
  exit 77
fi

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
RUBY="${RUBY:-ruby}"
CXX="${CXX:-g++}"
GEM_BIN="$("$RUBY" -e 'print File.join(RbConfig::CONFIG["bindir"], "gem")')"
[ -f "$GEM_BIN" ] || GEM_BIN="$(command -v gem)"
TMP="$(mktemp -d "${TMPDIR:-/tmp}/velquinWrp-gem.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT

fail() { echo "gem smoke test: $*" >&2; exit 1; }
. "$ROOT/test/gem/standin_library.sh"
gem_cmd() { "$RUBY" "$GEM_BIN" "$@"; }

# Only the entry point may be exported, whichever way velquin came in.
check_exports() {
  local so="$1" entry="$2" exported
  exported="$(nm -D --defined-only "$so" | awk '{print $NF}' | grep -v -x -e _init -e _fini -e __bss_start -e _edata -e _end || true)"
  [ "$exported" = "$entry" ] || fail "$so exports: $(echo $exported)"
}

# The smoke program (its expect from test/gem/expect.rb), run from a directory outside the repository with
# only the gem home on the paths.
cat >"$TMP/smoke.rb" <<'RUBY'
require "velquinWrp"
require "velquinWrp/ring"
home = ENV.fetch("GEM_HOME")
loaded = $LOADED_FEATURES.grep(%r{/velquinWrp(/ring)?\.so\z})
expect "both extensions loaded from the gem home", [true, true], loaded.map { |f| f.start_with?(home) }
t = VelquinWrp::TestIF.new
expect "plus_int", 5, t.plus_int(2, 3)
expect "plus_char", "abc", t.plus_char("ab", "c")
expect "plus_char with nils", nil, t.plus_char(nil, nil)
message = begin
  t.plus_int("a", 1)
rescue TypeError => e
  e.message
end
expect "error message", "Expected argument 1 of type int, but got String \"a\"\n\tin SWIG method 'plus_int'", message
expect "ring check", [], VelquinWrpRing.check
expect "ring modules", 1, VelquinWrpRing.modules.size
expect "VERSION", Gem.loaded_specs.fetch("velquinWrp").version.to_s, VelquinWrp::VERSION
lib = ENV["EXPECT_VELQUIN_LIB"]
expect "velquin loaded from #{lib}", true, File.read("/proc/self/maps").include?(lib) if lib
named = lib ? "velquin: #{lib}\n" : "velquin: no libvelquin.so loaded (a stand-in built into the extension)\n"
expect "the ring report names the velquin", true, VelquinWrpRing.report.include?(named)
puts "smoke ok"
RUBY
mkdir "$TMP/run"

run_smoke() {
  local home="$1"
  (cd "$TMP/run" && env GEM_HOME="$home" GEM_PATH="$home" "$RUBY" -w -r "$ROOT/test/gem/expect.rb" "$TMP/smoke.rb") || fail "smoke program failed with $home"
}

echo "== gem build"
(cd "$ROOT" && gem_cmd build velquinWrp.gemspec --output "$TMP/velquinWrp.gem") >"$TMP/build.log" 2>&1 ||
  { cat "$TMP/build.log" >&2; fail "gem build failed"; }
# The project has no public homepage yet: that warning (and its pointer to help) is the only one allowed.
if grep -i 'warn' "$TMP/build.log" | grep -v -e 'no homepage specified' -e 'guides.rubygems.org' >&2; then
  fail "gem build warns"
fi
packed="$(tar -xOf "$TMP/velquinWrp.gem" metadata.gz | gunzip)"
# The sources, the build scripts, the docs and every file the README links to.
# Links and Markdown pictures, and pictures in HTML should one come back; either form may be absent.
readme_links="$({ grep -o -E '\]\((docs/[^)#]+)' "$ROOT/README.md" | sed 's/^](//' || true
  grep -o -E 'src="docs/[^"]+' "$ROOT/README.md" | sed 's/^src="//' || true; } | sort -u)"
[ -n "$readme_links" ] || fail "no docs/ links found in README.md"
# Each bound class's stub and signatures, by its binding file.
class_files="$(sed -n 's|^binding binding/\([^/]*\)\.cpp$|binding/\1_doc.rb sig/\1.rbs|p' "$ROOT/sources.txt")"
[ -n "$class_files" ] || fail "no binding files in sources.txt"
for f in runtime/module_table.cpp binding/velquinWrp.cpp velquin/TestIF.cpp external/velquin/TestIF.h ring/ring.cpp \
         ext/velquinWrp/extconf.rb ext/velquinWrp/link_check.rb ext/velquinWrp_ring/extconf.rb lib/velquinWrp/version.rb \
         sig/velquinWrp.rbs LICENSE CHANGELOG.md CONTRIBUTING.md SECURITY.md \
         $class_files ring/ring_doc.rb runtime/runtime_doc.rb $readme_links; do
  grep -q -x -e "- $f" <<<"$packed" || fail "the gem does not pack $f"
done
grep -q -x -e "  rubygems_mfa_required: 'true'" <<<"$packed" || fail "no rubygems_mfa_required in the metadata"
# What gem install cannot fetch is named among the requirements.
"$RUBY" -r rubygems/package -e 'exit Gem::Package.new(ARGV[0]).spec.requirements.any? { |r| r.include?("libvelquin.so") }' \
  "$TMP/velquinWrp.gem" || fail "the gem's requirements do not name the velquin library"

install_gem() {
  local home="$1" log="$2"
  shift 2
  gem_cmd install --local --no-document --install-dir "$home" "$TMP/velquinWrp.gem" "$@" >"$log" 2>&1
}

echo "== gem install without a velquin fails and says what to pass"
if install_gem "$TMP/gems-none" "$TMP/install-none.log"; then fail "gem install without a velquin succeeded"; fi
for hint in "velquin/TestIF.h not found" "--with-velquin-dir=/path/to/velquin" "--with-velquin-include=" \
            "VELQUIN_DIR=" "--enable-velquin-stand-in" "bundle config set build.velquinWrp --with-velquin-dir=" \
            "force_ruby_platform" "gem install ./velquinWrp-"; do
  grep -q -F -e "$hint" "$TMP/install-none.log" || { cat "$TMP/install-none.log" >&2; fail "no '$hint' in the failure"; }
done
# Not by name from a registry the project does not publish to: that would install whatever has the name.
grep -q -E "gem install velquinWrp( |$)" "$TMP/install-none.log" && fail "the failure says to install velquinWrp by name"

echo "== gem install --enable-velquin-stand-in, with ri documentation, without a terminal"
home="$TMP/gems"
# As in CI: no terminal, the output read through a pipe, no --verbose. The notice must be in what gem
# install prints, once.
setsid -w "$RUBY" "$GEM_BIN" install --local --install-dir "$home" "$TMP/velquinWrp.gem" -- --enable-velquin-stand-in \
  </dev/null 2>&1 | cat >"$TMP/install.log" || { cat "$TMP/install.log" >&2; fail "gem install failed"; }
notice="velquinWrp: building the velquin stand-in into the extension"
[ "$(grep -c -F "$notice" "$TMP/install.log")" = 1 ] ||
  { cat "$TMP/install.log" >&2; fail "gem install did not print the stand-in notice once"; }
ext="$(find "$home/extensions" -name velquinWrp.so)"
check_exports "$ext" Init_velquinWrp
check_exports "$(dirname "$ext")/velquinWrp/ring.so" Init_ring
readelf -d "$ext" | grep -q 'libvelquin' && fail "stand-in build links a libvelquin"
run_smoke "$home"
# minitest is a gem of Ruby's own: the suite gets the default gem path behind the gem home.
default_gems="$("$RUBY" -e 'print Gem.default_path.join(":")')"
(cd "$TMP/run" && env GEM_HOME="$home" GEM_PATH="$home:$default_gems" "$RUBY" -w "$ROOT/test/gem/test_extension.rb") \
  >"$TMP/suite.log" 2>&1 || { cat "$TMP/suite.log" >&2; fail "the extension suite failed against the gem"; }
# ri on the installed gem, as its user reads it: the documented classes and nothing that rdoc could have made
# of the build output; the pages (README and the convention) render in this Ruby's rdoc; no markup, and no
# note to maintainers, where a reader sees text.
ri_checks() {
  local home="$1" ri_dir="$1/doc/velquinWrp-0.1.0/ri" out
  ri_cmd() { "$RUBY" -e 'load Gem.bin_path("rdoc", "ri")' -- -T --no-standard-docs -d "$ri_dir" "$@"; }
  ri_gem() {
    (cd "$TMP/run" && env GEM_HOME="$home" GEM_PATH="$home" HOME="$TMP/run" \
      "$RUBY" -e 'load Gem.bin_path("rdoc", "ri")' -- -T --no-system --no-site --no-home "$@")
  }
  ri_cmd -l >"$TMP/ri.log" 2>&1 || { cat "$TMP/ri.log" >&2; fail "ri fails"; }
  expected_ri="$("$RUBY" "$ROOT/test/gem/ri_expected.rb")"
  [ "$(cat "$TMP/ri.log")" = "$expected_ri" ] || fail "ri lists: $(echo $(cat "$TMP/ri.log"))"
  # The call layer's error texts are SWIG's, which each class's Errors section points to.
  ri_cmd SWIG | grep -q -F "wrong # of arguments(N for M)" || fail "ri has no errors section for SWIG"
  ri_cmd VelquinWrp::TestIF | grep -q -F 'as "Errors of a bound method"' || fail "ri has no TestIF errors section"
  # The pages the README links to, by the names ri gives them, each with a line of its own text.
  for page in "README.md:Both build the velquin stand-in" "docs/object-convention.md:wrap_struct_name"; do
    ri_gem "velquinWrp:${page%%:*}" >"$TMP/ri-page.log" 2>&1 || { tail -5 "$TMP/ri-page.log" >&2; fail "ri velquinWrp:${page%%:*} fails"; }
    grep -q -F "${page#*:}" "$TMP/ri-page.log" || fail "ri velquinWrp:${page%%:*} lacks '${page#*:}'"
    # Raw HTML shows as it is written: GitHub's section ids come from the headings, pictures are Markdown's.
    for raw in "<a id" "<img" "<p>"; do
      grep -q -F -e "$raw" "$TMP/ri-page.log" &&
        fail "ri velquinWrp:${page%%:*} shows raw HTML: $(grep -c -F -e "$raw" "$TMP/ri-page.log") lines with '$raw'"
    done
  done
  for name in VelquinWrp VelquinWrp::TestIF VelquinWrp::TestIF#plus_char SWIG VelquinWrpRing; do
    out="$(ri_gem "$name" 2>&1)" || fail "ri $name fails: $out"
    # rdoc's +code+ takes no spaces: "+char *+" would show as it is written.
    for wrong in "rdoc-ref:" "}[" "Never loaded" "read by the gemspec" "read by YARD" "API documentation of" "+char"; do
      grep -q -F -e "$wrong" <<<"$out" && fail "ri $name shows '$wrong': $(grep -F -e "$wrong" <<<"$out")"
    done
  done
  # An unbalanced quote: a code span that opens and never closes on its line.
  grep -n -E "‘[^’']*$" <<<"$(ri_gem VelquinWrp)" && fail "ri VelquinWrp shows an unclosed quote"
  true
}
# The Ruby 3.4 built for the suites installs gems without documentation: its ri data is made the way a user
# of such a Ruby makes it, with gem rdoc.
if [ ! -d "$home/doc/velquinWrp-0.1.0/ri" ] && "$RUBY" -e 'exit(RUBY_VERSION >= "3.4")'; then
  (cd "$TMP/run" && GEM_HOME="$home" GEM_PATH="$home" gem_cmd rdoc velquinWrp --ri --no-rdoc) >"$TMP/rdoc.log" 2>&1 ||
    { cat "$TMP/rdoc.log" >&2; fail "gem rdoc failed"; }
fi
ri_checks "$home"
# The README's links resolve in the installed gem.
for f in $readme_links; do
  [ -f "$home/gems/velquinWrp-0.1.0/$f" ] || fail "the installed gem has no $f, which its README links to"
done

# An installed velquin, with a space in the path as an installed prefix may have: the stand-in's sources, as
# sources.txt lists them.
prefix="$TMP/velquin prefix"
mkdir -p "$prefix/include/velquin" "$prefix/lib"
cp "$ROOT"/external/velquin/*.h "$prefix/include/velquin/"
standin_library "$prefix/lib/libvelquin.so" -O2 -I "$ROOT/external"

# Folders that only look like a velquin: a library with one C function, and a file that is no library.
for bad in one-function text; do
  mkdir -p "$TMP/$bad/include/velquin" "$TMP/$bad/lib"
  cp "$ROOT"/external/velquin/*.h "$TMP/$bad/include/velquin/"
done
echo 'int velquin_something(void) { return 1; }' >"$TMP/one.c"
cc -shared -fPIC -o "$TMP/one-function/lib/libvelquin.so" "$TMP/one.c"
echo "not a library" >"$TMP/text/lib/libvelquin.so"

echo "== gem install against a library without TestIF's symbols fails and names them"
if install_gem "$TMP/gems-one" "$TMP/install-one.log" -- --with-velquin-dir="$TMP/one-function"; then
  fail "gem install against a library without TestIF's symbols succeeded"
fi
grep -q -E "velquinWrp: linked against libvelquin.so in $TMP/one-function/lib, the binding's calls stay undefined: .*TestIF::plus_char\(char const\*, char const\*\)" \
  "$TMP/install-one.log" || { cat "$TMP/install-one.log" >&2; fail "the failure does not name the missing symbols"; }

echo "== gem install against a file that is no library fails with the linker's reason"
if install_gem "$TMP/gems-text" "$TMP/install-text.log" -- --with-velquin-dir="$TMP/text"; then
  fail "gem install against a text file succeeded"
fi
grep -q -F "velquinWrp: $TMP/text/lib/libvelquin.so exists but cannot be linked: " "$TMP/install-text.log" &&
  grep -q "file format not recognized" "$TMP/install-text.log" ||
  { cat "$TMP/install-text.log" >&2; fail "the failure does not say why the library cannot be linked"; }

check_linked() {
  local home="$1" ext
  ext="$(find "$home/extensions" -name velquinWrp.so)"
  check_exports "$ext" Init_velquinWrp
  readelf -d "$ext" | grep -q "NEEDED.*\[libvelquin.so\]" || fail "the extension does not link libvelquin.so"
  readelf -d "$ext" | grep -q -F "$prefix/lib" || fail "the extension has no rpath to $prefix/lib"
  EXPECT_VELQUIN_LIB="$prefix/lib/libvelquin.so" run_smoke "$home"
}

# A relative path names a folder from where gem install runs, and the build output (--verbose) says where it
# resolved it.
check_resolved() {
  local log="$1" option="$2"
  grep -q -F "velquinWrp: $option=velquin prefix resolved against $TMP, the directory the build ran in: $prefix" "$log" ||
    { cat "$log" >&2; fail "no line saying where $option was resolved"; }
}

echo "== gem install --with-velquin-dir, relative"
(cd "$TMP" && install_gem "$TMP/gems-dir" "$TMP/install-dir.log" --verbose -- --with-velquin-dir="velquin prefix") ||
  { cat "$TMP/install-dir.log" >&2; fail "gem install --with-velquin-dir failed"; }
check_linked "$TMP/gems-dir"
check_resolved "$TMP/install-dir.log" --with-velquin-dir

echo "== gem install --with-velquin-include --with-velquin-lib"
install_gem "$TMP/gems-split" "$TMP/install-split.log" -- --with-velquin-include="$prefix/include" \
  --with-velquin-lib="$prefix/lib" || { cat "$TMP/install-split.log" >&2; fail "gem install with -include/-lib failed"; }
check_linked "$TMP/gems-split"

echo "== gem install with VELQUIN_DIR, relative"
(cd "$TMP" && VELQUIN_DIR="velquin prefix" install_gem "$TMP/gems-env" "$TMP/install-env.log" --verbose) ||
  { cat "$TMP/install-env.log" >&2; fail "gem install with VELQUIN_DIR failed"; }
check_linked "$TMP/gems-env"
check_resolved "$TMP/install-env.log" VELQUIN_DIR

echo "== gem pristine --all of that install, without VELQUIN_DIR"
# RubyGems keeps only the -- options for a rebuild; the extension's build records the velquin of the install.
(cd "$TMP" && GEM_HOME="$TMP/gems-env" GEM_PATH="$TMP/gems-env" gem_cmd pristine --all >"$TMP/pristine.log" 2>&1) ||
  { cat "$TMP/pristine.log" >&2; fail "gem pristine --all failed"; }
check_linked "$TMP/gems-env"

echo "== the velquin folder of that install moved away"
mv "$prefix" "$prefix moved"
out="$(cd "$TMP/run" && env GEM_HOME="$TMP/gems-env" GEM_PATH="$TMP/gems-env" "$RUBY" -e '
  begin
    require "velquinWrp"
    puts "loaded"
  rescue LoadError => e
    puts e.message
  end' 2>&1)"
mv "$prefix moved" "$prefix"
for hint in "libvelquin.so, which velquinWrp was built against, cannot be loaded" "--with-velquin-dir=" \
            "bundle config set build.velquinWrp" "LD_LIBRARY_PATH"; do
  grep -q -F -e "$hint" <<<"$out" || fail "with the velquin folder moved, the LoadError lacks '$hint': $out"
done

echo "gem smoke test passed"
