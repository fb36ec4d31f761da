# Writes the Makefile of the velquinWrp extension, compiling the repository's runtime/ and binding/ sources
# in place (through VPATH). velquin comes from an installed copy (mkmf's --with-velquin-dir, -include and
# -lib, VELQUIN_DIR from the environment, or the compiler's default paths), or from the stand-in, but only
# when --enable-velquin-stand-in asks for it: a stand-in computes plausible results with the wrong library.
# Registered before mkmf's own exit handler, so a failure's reason is the last thing printed.
failure = nil
at_exit { $stderr.puts("", failure) if failure }
fail_with = lambda do |message|
  failure = message
  $stdout.flush
  exit 1
end

require "mkmf"

ROOT = File.expand_path("../..", __dir__)

# The one source list, shared with CMakeLists.txt.
SOURCES = File.readlines(File.join(ROOT, "sources.txt"), chomp: true)
               .grep(/\A[a-z]+ /).map(&:split).group_by(&:first)
               .transform_values { |pairs| pairs.map { |_, path| File.join(ROOT, path) } }
groups = %w[runtime binding entry]

# Build switches: --enable-<name> adds the flags. Off unless given.
BUILD_SWITCHES = {
  # Typed object mode; chosen by itself where the interpreter has no untyped data API.
  "velquin-typed-data" => "-DVELQUIN_TYPED_DATA=1",
}

# gem install shows extconf's output only under --verbose, so the notice goes to the terminal when there is
# one; without a terminal (CI, logs) it stays in the build output.
def notice(line)
  File.open("/dev/tty", "w") { |tty| tty.puts(line) }
  Logging.message("#{line}\n")
rescue SystemCallError
  puts line
end

HOW_TO_CHOOSE = <<~TEXT
  Pass the folder of an installed velquin (with include/velquin/TestIF.h and lib/libvelquin.so):
    gem install velquinWrp -- --with-velquin-dir=/path/to/velquin
  or its two folders: -- --with-velquin-include=/path/to/include --with-velquin-lib=/path/to/lib
  or set VELQUIN_DIR=/path/to/velquin in the environment.
  For development only, the stand-in library can be built in: -- --enable-velquin-stand-in
TEXT

given = %w[velquin-dir velquin-include velquin-lib].select { |option| $configure_args["--with-#{option}"] }
given.each do |option|
  fail_with.call("velquinWrp: --with-#{option} needs a path") if $configure_args["--with-#{option}"] == true
end
env_dir = ENV.fetch("VELQUIN_DIR", "")
stand_in = enable_config("velquin-stand-in", false)

$INCFLAGS << " -I" << ROOT.quote
if stand_in
  from = given.map { |option| "--with-#{option}" }
  from << "VELQUIN_DIR" unless env_dir.empty?
  from.empty? or fail_with.call("velquinWrp: --enable-velquin-stand-in and #{from.join(', ')} exclude each other; give one")
  notice "velquinWrp: building the velquin stand-in into the extension (--enable-velquin-stand-in); " \
         "it is not the velquin library"
  $INCFLAGS << " -I" << File.join(ROOT, "external").quote
  groups << "standin"
else
  defaults = env_dir.empty? ? [] : [File.join(env_dir, "include"), File.join(env_dir, "lib")]
  include_dirs, lib_dirs = dir_config("velquin", *defaults).map { |dirs| dirs.to_s.split(File::PATH_SEPARATOR) }
  # The extension finds the library where it was linked, without LD_LIBRARY_PATH.
  lib_dirs.each { |dir| $LDFLAGS << " -Wl,-rpath," << File.expand_path(dir).quote }
  missing = lambda do |what, dirs|
    where = dirs.empty? ? "the compiler's default paths (no velquin given)" : dirs.join(", ")
    fail_with.call("velquinWrp: #{what} not found in #{where}.\n#{HOW_TO_CHOOSE}")
  end
  MakeMakefile["C++"].have_header("velquin/TestIF.h") or missing.call("velquin/TestIF.h", include_dirs)
  have_library("velquin") or missing.call("libvelquin.so", lib_dirs)
end

BUILD_SWITCHES.each do |name, flags|
  $CPPFLAGS << " " << flags if enable_config(name, false)
end

$srcs = groups.flat_map { |group| SOURCES.fetch(group) }
$VPATH.concat($srcs.map { |path| File.dirname(path) }.uniq)
$CXXFLAGS << " -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden"

# The stand-in's classes carry default visibility: the version script keeps everything but the entry local.
File.write("velquinWrp.map", "{ global: Init_velquinWrp; local: *; };\n")
$DLDFLAGS << " -Wl,--version-script=" << File.expand_path("velquinWrp.map").quote

create_makefile("velquinWrp")
