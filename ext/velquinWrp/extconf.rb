# Writes the Makefile of the velquinWrp extension, compiling the repository's runtime/ and binding/ sources
# in place (through VPATH), with the velquin stand-in built in unless --with-velquin-dir names an installed one.
require "mkmf"

ROOT = File.expand_path("../..", __dir__)

# The one source list, shared with CMakeLists.txt.
SOURCES = File.readlines(File.join(ROOT, "sources.txt"), chomp: true)
               .grep(/\A[a-z]+ /).map(&:split).group_by(&:first)
               .transform_values { |pairs| pairs.map { |_, path| File.join(ROOT, path) } }
groups = %w[runtime binding entry]
velquin_dir = with_config("velquin-dir")
abort "velquinWrp: --with-velquin-dir needs a path" if velquin_dir == true
# Typed object mode; chosen by itself where the interpreter has no untyped data API.
$defs << "-DVELQUIN_TYPED_DATA=1" if enable_config("velquin-typed-data", false)

$INCFLAGS << " -I" << ROOT.quote
if velquin_dir
  velquin_dir = File.expand_path(velquin_dir)
  include_dir = File.join(velquin_dir, "include")
  lib_dir = File.join(velquin_dir, "lib")
  $INCFLAGS << " -I" << include_dir.quote
  $LIBPATH.unshift(lib_dir)
  # The extension finds the library where it was linked, without LD_LIBRARY_PATH.
  $LDFLAGS << " -Wl,-rpath," << lib_dir.quote
  MakeMakefile["C++"].find_header("velquin/TestIF.h", include_dir) or
    abort "velquinWrp: velquin/TestIF.h not found in #{include_dir}"
  have_library("velquin") or abort "velquinWrp: libvelquin not found in #{lib_dir}"
else
  puts "velquinWrp: no --with-velquin-dir given, building the velquin stand-in into the extension"
  $INCFLAGS << " -I" << File.join(ROOT, "external").quote
  groups << "standin"
end

$srcs = groups.flat_map { |group| SOURCES.fetch(group) }
$VPATH.concat($srcs.map { |path| File.dirname(path) }.uniq)
$CXXFLAGS << " -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden"

# The stand-in's classes carry default visibility: the version script keeps everything but the entry local.
File.write("velquinWrp.map", "{ global: Init_velquinWrp; local: *; };\n")
$DLDFLAGS << " -Wl,--version-script=" << File.expand_path("velquinWrp.map").quote

create_makefile("velquinWrp")
