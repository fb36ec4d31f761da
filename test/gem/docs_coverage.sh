#!/usr/bin/env bash
# YARD reports every class, module and method of the documentation stubs (*_doc.rb beside the sources)
# documented, and the stubs define exactly what the loaded extensions define: the same classes and modules
# in the extensions' namespaces, the same methods, each with the arity its registration checks. So a class
# or method added to a binding without its stub fails here, whichever class it is.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUBY="${RUBY:-ruby}"
LIB_DIR="${VELQUIN_LIB_DIR:-build/lib}"
TMP="$(mktemp -d "${TMPDIR:-/tmp}/velquinWrp-docs.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT
command -v yard >/dev/null || { echo "yard is missing: install Debian's yard (tools/prereqs.sh --test)" >&2; exit 1; }

yard stats --list-undoc --db "$TMP/yardoc" >"$TMP/stats.log" 2>&1 || { cat "$TMP/stats.log" >&2; exit 1; }
if grep -q -E '^\[(warn|error)\]' "$TMP/stats.log" || ! grep -q '100.00% documented' "$TMP/stats.log"; then
  cat "$TMP/stats.log" >&2
  echo "yard stats: not everything is documented" >&2
  exit 1
fi

# The API as Ruby sees it, one line per class, module and method: "VelquinWrp::TestIF#plus_int 2". The
# namespaces are the top-level constants that loading adds; the runtime's error classes, defined on first
# raise (at load where only the main Ractor may define classes), are left out. A bound class's methods are registered with arity -1 and check their own: that
# arity is read from the ArgumentError of a call with PROBE arguments on an allocated instance, which fails
# before anything else is looked at.
cat >"$TMP/api.rb" <<'RUBY'
PROBE = 41
def arity(owner, name)
  method = owner.instance_method(name)
  return method.arity unless method.arity == -1 && owner.is_a?(Class)
  begin
    owner.allocate.__send__(name, *Array.new(PROBE))
  rescue ArgumentError => e
    return Integer(e.message[/\Awrong # of arguments\(#{PROBE} for (\d+)\)\z/, 1] || -1)
  rescue TypeError
    return -1  # no allocator: instances come only from other modules' wrapping
  end
  PROBE
end

def describe(mod, lines)
  kind = mod.is_a?(Class) ? "class #{mod.name} < #{mod.superclass.name}" : "module #{mod.name}"
  lines << kind
  mod.singleton_methods(false).each { |m| lines << "#{mod.name}.#{m} #{mod.method(m).arity}" }
  names = mod.public_instance_methods(false)
  names << :initialize if mod.private_instance_methods(false).include?(:initialize)
  names.each { |m| lines << "#{mod.name}##{m} #{arity(mod, m)}" }
  mod.constants(false).map { |c| mod.const_get(c) }.grep(Module).each do |inner|
    describe(inner, lines) if inner.name.start_with?("#{mod.name}::")
  end
end

before = Object.constants
ARGV.each { |file| file.end_with?(".rb") ? load(file) : require(file) }
lines = []
(Object.constants - before).grep(/\A[A-Z]/).map { |c| Object.const_get(c) }.grep(Module).each { |m| describe(m, lines) }
puts lines.sort
RUBY

error_classes=(-e 'class ObjectPreviouslyDeleted < RuntimeError' -e 'class NullReferenceError < RuntimeError')
"$RUBY" -I "$LIB_DIR" "$TMP/api.rb" velquinWrp velquinWrp/ring | grep -v -x "${error_classes[@]}" >"$TMP/defined"
# The runtime's stubs first: the others reopen its classes.
mapfile -t stubs < <(ls runtime/*_doc.rb; ls binding/*_doc.rb ring/*_doc.rb)
"$RUBY" "$TMP/api.rb" "${stubs[@]}" | grep -v -x "${error_classes[@]}" >"$TMP/documented"
diff -u "$TMP/defined" "$TMP/documented" >&2 || { echo "documented API (+) differs from the defined one (-)" >&2; exit 1; }
echo "yard: $(grep -o '[0-9.]*% documented' "$TMP/stats.log"), $(grep -c '[#.]' "$TMP/documented") methods in $(grep -c -e '^class' -e '^module' "$TMP/documented") classes and modules"
