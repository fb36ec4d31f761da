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
require "fileutils"
require "open3"
require "shellwords"
require_relative "build_settings"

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

# gem install keeps extconf's output in gem_make.out and shows it only when the build fails or under
# --verbose. So a notice also goes to the stream gem install (or rake) writes its own messages to, its stderr,
# where writing cannot clobber what it writes: a terminal, a pipe, or a file opened for appending; failing
# that, to the terminal. Opened without blocking: a pipe nobody reads refuses at once.
def notice(line)
  puts line
  $stdout.flush
  shown = [$stdout, $stderr].filter_map { |io| io.stat rescue nil }
  parent = "/proc/#{Process.ppid}"
  [["#{parent}/fd/2", "#{parent}/fdinfo/2"], ["/dev/tty", nil]].any? do |path, info|
    File.open(path, File::WRONLY | File::APPEND | File::NONBLOCK) do |stream|
      stat = stream.stat
      if shown.any? { |own| [own.dev, own.ino, own.rdev] == [stat.dev, stat.ino, stat.rdev] }
        true # already where the line went
      elsif stat.file? && (File.read(info)[/^flags:\s+(\d+)/, 1].to_i(8) & File::APPEND).zero?
        false # a log written from its own offset: a line from here would be overwritten
      else
        stream.write("#{line}\n")
        true
      end
    end
  rescue SystemCallError, IOError
    false
  end
end

# A relative path is meant from where gem install (or rake, or make) ran, not from the gem's ext/ folder
# extconf.rb runs in: the shell's PWD still names that directory. Says where it resolved each one.
INVOKED_IN = ENV.fetch("PWD", "").then { |dir| File.absolute_path?(dir) && File.directory?(dir) ? dir : Dir.pwd }
def resolve_path(name, path)
  return path if File.absolute_path?(path)
  File.expand_path(path, INVOKED_IN).tap do |absolute|
    puts "velquinWrp: #{name}=#{path} resolved against #{INVOKED_IN}, the directory the build ran in: #{absolute}"
  end
end

# The project publishes to no registry, so the hints name the gem file it makes and Bundler's settings.
GEM_FILE = "velquinWrp-#{File.read(File.join(ROOT, 'lib/velquinWrp/version.rb'))[/VERSION = "([^"]+)"/, 1]}.gem"
HOW_TO_CHOOSE = <<~TEXT
  Pass the folder of an installed velquin (with include/velquin/TestIF.h and lib/libvelquin.so):
    gem install ./#{GEM_FILE} -- --with-velquin-dir=/path/to/velquin
  or its two folders: -- --with-velquin-include=/path/to/include --with-velquin-lib=/path/to/lib
  or set VELQUIN_DIR=/path/to/velquin in the environment.
  With Bundler: bundle config set build.velquinWrp --with-velquin-dir=/path/to/velquin (and, where a platform
  gem would be chosen, gem "velquinWrp", force_ruby_platform: true in the Gemfile).
  For development only, the stand-in library can be built in: -- --enable-velquin-stand-in
  Through rake: VELQUIN_DIR=/path/to/velquin rake install, or VELQUIN_STAND_IN=1 rake install for the stand-in.
TEXT

given = %w[velquin-dir velquin-include velquin-lib].select { |option| $configure_args["--with-#{option}"] }
given.each do |option|
  key = "--with-#{option}"
  fail_with.call("velquinWrp: #{key} needs a path") if $configure_args[key] == true
  $configure_args[key] = resolve_path(key, $configure_args[key])
end
env_dir = ENV.fetch("VELQUIN_DIR", "")
env_dir = resolve_path("VELQUIN_DIR", env_dir) unless env_dir.empty?

# A rebuild by gem pristine gets only the -- options, which RubyGems keeps in its build_info file and writes
# after this build, when there are any. A velquin named by VELQUIN_DIR alone goes there as the option, so the
# rebuild links the velquin of the install. Only inside an installed gem (GEM_HOME/gems/NAME-VERSION).
def record_velquin_dir(dir)
  gems = File.dirname(ROOT)
  home = File.dirname(gems)
  return unless File.basename(gems) == "gems" && File.directory?(File.join(home, "specifications"))

  info = File.join(home, "build_info", "#{File.basename(ROOT)}.info")
  FileUtils.mkdir_p(File.dirname(info))
  File.write(info, "--with-velquin-dir=#{dir}\n")
rescue SystemCallError => e
  puts "velquinWrp: could not record VELQUIN_DIR for gem pristine (#{e.message})"
end
stand_in = enable_config("velquin-stand-in", false)
# A build for a platform gem, which other machines install without building: it keeps no folder of this
# machine in its RUNPATH (velquin's or this Ruby's) and needs no libruby.so (a statically linked Ruby has
# none), so the loader's own search finds libvelquin.so there.
portable = velquin_portable

$INCFLAGS << " -I" << ROOT.quote
if stand_in
  from = given.map { |option| "--with-#{option}" }
  from << "VELQUIN_DIR" unless env_dir.empty?
  from.empty? or fail_with.call("velquinWrp: --enable-velquin-stand-in and #{from.join(', ')} exclude each other; give one")
  notice "velquinWrp: building the velquin stand-in into the extension (--enable-velquin-stand-in); " \
         "it is not the velquin library"
  $INCFLAGS << " -I" << File.join(ROOT, "external").quote
  groups << "standin"
  velquin_library = "the stand-in"
else
  record_velquin_dir(env_dir) unless env_dir.empty? || !given.empty?
  defaults = env_dir.empty? ? [] : [File.join(env_dir, "include"), File.join(env_dir, "lib")]
  include_dirs, lib_dirs = dir_config("velquin", *defaults).map { |dirs| dirs.to_s.split(File::PATH_SEPARATOR) }
  # The extension finds the library where it was linked, without LD_LIBRARY_PATH.
  lib_dirs.each { |dir| $LDFLAGS << " -Wl,-rpath," << File.expand_path(dir).quote } unless portable
  missing = lambda do |what, dirs|
    where = dirs.empty? ? "the compiler's default paths (no velquin given)" : dirs.join(", ")
    fail_with.call("velquinWrp: #{what} not found in #{where}.\n#{HOW_TO_CHOOSE}")
  end
  MakeMakefile["C++"].have_header("velquin/TestIF.h") or missing.call("velquin/TestIF.h", include_dirs)
  unless have_library("velquin")
    # A library that is there but does not link is a different fault from a missing one: say why it fails.
    present = lib_dirs.map { |dir| File.join(dir, "libvelquin.so") }.find { |path| File.exist?(path) }
    missing.call("libvelquin.so", lib_dirs) unless present
    File.write("velquin_probe.c", "int velquin_probe(void) { return 0; }\n")
    out, = Open3.capture2e(*RbConfig::CONFIG["CC"].shellsplit, "-shared", "-fPIC", "-o", "velquin_probe.so",
                           "velquin_probe.c", present)
    reason = out.lines.map(&:strip).grep(/\S/).grep_v(/collect2|ld returned/).join("; ")
    fail_with.call("velquinWrp: #{present} exists but cannot be linked: #{reason.empty? ? out.strip : reason}")
  end
  velquin_library = lib_dirs.empty? ? "the libvelquin.so of the compiler's default paths" : "libvelquin.so in #{lib_dirs.join(', ')}"
  # The file the link found: the first of the given folders that has it, else the compiler's own search.
  library_file = lib_dirs.map { |dir| File.join(File.expand_path(dir), "libvelquin.so") }.find { |path| File.exist?(path) } ||
                 File.expand_path(Open3.capture2(*RbConfig::CONFIG["CXX"].shellsplit, "-print-file-name=libvelquin.so").first.strip)
end

BUILD_SWITCHES.each do |name, flags|
  $CPPFLAGS << " " << flags if enable_config(name, false)
end

$srcs = groups.flat_map { |group| SOURCES.fetch(group) }
$VPATH.concat($srcs.map { |path| File.dirname(path) }.uniq)
# Code built on the runtime counts its roots (runtime/ractor_rules.h), as in the CMake build.
$CPPFLAGS << " -DVELQUIN_RUNTIME=1"
$CXXFLAGS << " -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden"
velquin_optimize
velquin_bind_now

# The stand-in's classes carry default visibility: the version script keeps everything but the entry local.
File.write("velquinWrp.map", "{ global: Init_velquinWrp; local: *; };\n")
$DLDFLAGS << " -Wl,--version-script=" << File.expand_path("velquinWrp.map").quote

# The gem says its version through VelquinWrp::VERSION, compiled in from the file the gemspec reads.
version = File.read(File.join(ROOT, "lib/velquinWrp/version.rb"))[/VERSION = "([^"]+)"/, 1] or
  fail_with.call("velquinWrp: no VERSION in lib/velquinWrp/version.rb")
File.write("velquinWrp_version.h", "#define VELQUIN_WRP_VERSION \"#{version}\"\n")

# The loader resolves the library's symbols only at the first call, so a library without TestIF's would load
# and then fail: linking with --no-undefined (against libruby, which mkmf links where it is shared) finds that
# now, and link_check.rb names the missing symbols and the library. A portable build links without libruby,
# so link_check.rb links a separate probe with it first.
if RbConfig::CONFIG["ENABLE_SHARED"] == "yes"
  probe = []
  if portable
    probe = ["--probe", RbConfig::CONFIG["LIBRUBYARG_SHARED"]]
    $LIBRUBYARG = ""
  else
    $DLDFLAGS << " -Wl,--no-undefined"
  end
  link_check = [RbConfig.ruby, File.join(__dir__, "link_check.rb"), velquin_library, *probe, "--"]
               .shelljoin.gsub("$", "$$")
else
  puts "velquinWrp: no shared libruby to link against, so the link check of velquin's symbols is left out"
end

# mkmf's Makefile tracks no headers, and a rebuild after a change of velquin (rake compile with another
# VELQUIN_DIR, or an edited TestIF.h) would only relink objects that allocate the old sizeof(TestIF). The
# compiler lists each object's headers (-MMD), and a stamp of the velquin and the flags, rewritten only when
# they change, stands before every object. An unpacked release keeps its older file dates, so at every make
# velquin_identity.rb also rewrites, when their content changes, a stamp of TestIF.h's hash before the
# objects that include it, and the library's identity, which the extension compiles in and checks at load.
$CXXFLAGS << " -MMD -MP"
header = (stand_in ? [File.join(ROOT, "external")] : include_dirs + %w[/usr/local/include /usr/include])
         .map { |dir| File.join(File.expand_path(dir), "velquin/TestIF.h") }.find { |path| File.file?(path) }
stamp = <<~TEXT
  velquin: #{velquin_library}
  header: #{header}
  flags: #{[$INCFLAGS, $CPPFLAGS, $CXXFLAGS].join(' ')}
TEXT
File.write("velquin.stamp", stamp) unless File.exist?("velquin.stamp") && File.read("velquin.stamp") == stamp
$cleanfiles.push("*.d", "velquin_header.stamp", "velquin_identity.h", "velquinWrp.symbols")

identity = [RbConfig.ruby, File.join(__dir__, "velquin_identity.rb")]
make_command = ->(*args) { (identity + args).shelljoin.gsub("$", "$$") }
includers = SOURCES.fetch("binding").map { |path| "#{File.basename(path, '.*')}.#{$OBJEXT}" }
rules = <<~MAKE

  $(OBJS): velquin.stamp
  .PHONY: velquin-identity
  velquin_header.stamp: velquin-identity
  	$(Q) #{make_command.call('header', header, 'velquin_header.stamp')}
  velquin_identity.h: velquin-identity
  	$(Q) #{make_command.call('library', stand_in ? '-' : library_file, 'velquin_identity.h', 'velquinWrp.symbols')}
  #{includers.join(' ')}: velquin_header.stamp
  velquin_release.#{$OBJEXT}: velquin_identity.h
  -include $(OBJS:.o=.d)
MAKE

create_makefile("velquinWrp")
File.write("Makefile", rules, mode: "a")

if link_check
  makefile = File.read("Makefile")
  makefile.sub!(/^LDSHAREDXX = /) { "#{$&}#{link_check} " } or fail_with.call("velquinWrp: no LDSHAREDXX in the Makefile")
  File.write("Makefile", makefile)
end
