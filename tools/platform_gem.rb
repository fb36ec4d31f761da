# frozen_string_literal: true

# Builds the platform gem: the extension and the ring inspector compiled by each given Ruby with that Ruby's own
# extconf and make (portable builds: no RUNPATH of this machine, no libruby.so), one folder per Ruby under
# lib/velquinWrp/<major.minor>/, and a loader that picks the running Ruby's. Nothing compiles at install.
#   ruby tools/platform_gem.rb OUT_DIR [--prebuilt MAJOR.MINOR=DIR]... [RUBY...]
#     --prebuilt 3.1=DIR             packs DIR's velquinWrp.so and velquinWrp/ring.so, built elsewhere (a cross
#                                    build, say) for that Ruby against the velquin named below, as they are
#     VELQUIN_DIR=/path/to/velquin   the velquin it links (relative: from the current directory), or
#     VELQUIN_STAND_IN=1             the stand-in built in, which the gem's metadata and summary then say
#     VELQUIN_GEM_PLATFORM           x86_64-linux-gnu or aarch64-linux-gnu (default: the first RUBY's CPU; required
#                                    when every build is prebuilt)
#     JOBS                           parallel compile jobs in all (default 2)
# Prints the gem's path as its last line.
require "digest"
require "fileutils"
require "open3"
require "rubygems/package"
require_relative "platform_gem/floor"
require_relative "../ext/velquinWrp/velquin_identity"

ROOT = File.expand_path("..", __dir__)
USAGE = "usage: ruby tools/platform_gem.rb OUT_DIR [--prebuilt MAJOR.MINOR=DIR]... [RUBY...]"
out_dir, *args = ARGV
prebuilt = {}
rubies = []
while (arg = args.shift)
  if arg == "--prebuilt"
    # No top-level locals named as the build's below, which its threads would share.
    given_version, given_dir = args.shift.to_s.split("=", 2)
    abort USAGE unless given_version.match?(/\A\d+\.\d+\z/) && !given_dir.to_s.empty?
    abort "velquinWrp: two prebuilt folders for Ruby #{given_version}" if prebuilt.key?(given_version)
    prebuilt[given_version] = File.expand_path(given_dir)
  else
    rubies << arg
  end
end
abort USAGE if out_dir.nil? || (rubies.empty? && prebuilt.empty?)
if rubies.empty? && !ENV["VELQUIN_GEM_PLATFORM"]
  abort "velquinWrp: name the platform of prebuilt builds: VELQUIN_GEM_PLATFORM=aarch64-linux-gnu, say"
end

velquin_dir = ENV.fetch("VELQUIN_DIR", "")
stand_in = ENV["VELQUIN_STAND_IN"] == "1"
abort "velquinWrp: VELQUIN_DIR and VELQUIN_STAND_IN=1 exclude each other; give one" if stand_in && !velquin_dir.empty?
if !stand_in && velquin_dir.empty?
  abort "velquinWrp: a platform gem is built only against a named velquin: set VELQUIN_DIR=/path/to/velquin, " \
        "or VELQUIN_STAND_IN=1 for a platform gem of the stand-in (which its metadata then says)"
end
velquin_dir = File.expand_path(velquin_dir) unless stand_in
velquin_option = stand_in ? "--enable-velquin-stand-in" : "--with-velquin-dir=#{velquin_dir}"

# major.minor of each Ruby, one build each.
versions = rubies.map do |ruby|
  version, status = Open3.capture2(ruby, "-e", 'print RUBY_VERSION[/\A\d+\.\d+/]')
  abort "velquinWrp: #{ruby} does not run" unless status.success?
  version
rescue SystemCallError => e
  abort "velquinWrp: the Ruby #{ruby} (VELQUIN_RUBIES, or the command line) cannot run: #{e.message}"
end
versions += prebuilt.keys
twice = versions.tally.find { |_, n| n > 1 }
abort "velquinWrp: two builds are for Ruby #{twice.first}" if twice

PLATFORMS = %w[x86_64-linux-gnu aarch64-linux-gnu].freeze
# glibc's platforms, apart from musl's, where a glibc build cannot load (RubyGems 3.3.22 and later tell them
# apart; older ones take the gem for any Linux of its CPU). Given in parts: older RubyGems drop the "gnu".
platform = ENV.fetch("VELQUIN_GEM_PLATFORM") do
  "#{Open3.capture2(rubies.first, '-e', 'print Gem::Platform.local.cpu').first}-linux-gnu"
end
unless PLATFORMS.include?(platform)
  abort "velquinWrp: a platform gem is for #{PLATFORMS.join(' or ')}, not #{platform} (VELQUIN_GEM_PLATFORM)"
end

work = File.join(ROOT, "tmp", "platform-gem")
FileUtils.rm_rf(work) # every object compiled anew against the velquin named now
stage = File.join(work, "stage")
total_jobs = [ENV.fetch("JOBS", "2").to_i, 1].max

EXTENSIONS = [%w[velquinWrp velquinWrp.so], %w[velquinWrp_ring velquinWrp/ring.so]].freeze

# Puts one compiled file into the gem's folder of its Ruby; returns its path in the gem.
place = lambda do |from, version, so_path|
  target = File.join(stage, "lib/velquinWrp", version, so_path)
  FileUtils.mkdir_p(File.dirname(target))
  FileUtils.cp(from, target)
  "lib/velquinWrp/#{version}/#{so_path}"
end

# At most JOBS compilers at once: as many builds run together as JOBS allows, each make sharing it.
workers = [[total_jobs, rubies.size * EXTENSIONS.size].min, 1].max
jobs = [total_jobs / workers, 1].max.to_s

# One extension for one Ruby, in its own folder; its output goes to a log shown on failure.
build = lambda do |ruby, version, ext_dir, so_path|
  dir = File.join(work, version, ext_dir)
  FileUtils.mkdir_p(dir)
  log = File.join(dir, "build.log")
  ok = [[ruby, File.join(ROOT, "ext", ext_dir, "extconf.rb"), "--enable-velquin-portable", velquin_option],
        ["make", "-j", jobs]].all? do |command|
    system({ "VELQUIN_DIR" => nil }, *command, chdir: dir, out: [log, "a"], err: [:child, :out])
  end
  raise "velquinWrp: the build of #{ext_dir} for Ruby #{version} failed:\n#{File.read(log)}" unless ok

  placed = place.call(File.join(dir, File.basename(so_path)), version, so_path)
  # The extension's table of velquin's symbols, for the loader's message on a library that lacks one.
  next [placed] unless ext_dir == "velquinWrp"

  [placed, place.call(File.join(dir, "velquinWrp.symbols"), version, "velquinWrp.symbols")]
end
queue = Queue.new
rubies.zip(versions).each { |ruby, version| EXTENSIONS.each { |ext_dir, so_path| queue << [ruby, version, ext_dir, so_path] } }
queue.close
threads = Array.new(workers) do
  Thread.new do
    done = []
    while (task = queue.pop)
      done.concat(build.call(*task))
    end
    done
  end
end
built = threads.flat_map do |thread|
  thread.value
rescue RuntimeError => e
  abort e.message
end
prebuilt.each do |version, dir|
  EXTENSIONS.each do |_, so_path|
    from = File.join(dir, so_path)
    abort "velquinWrp: no #{so_path} in the prebuilt folder #{dir} of Ruby #{version}" unless File.file?(from)
    built << place.call(from, version, so_path)
  end
  symbols = File.join(dir, "velquinWrp.symbols")
  built << place.call(symbols, version, "velquinWrp.symbols") if File.file?(symbols)
end

# Nothing below the floor of the systems users have ships, built here or elsewhere (floor.rb says which).
floor_faults = built.grep(/\.so\z/).flat_map { |file| VelquinFloor.faults(File.join(stage, file)) }
unless floor_faults.empty?
  abort "velquinWrp: the platform gem's files are above its floor (tools/platform_gem/floor.rb):\n" \
        "#{floor_faults.map { |fault| "  #{fault.delete_prefix("#{stage}/")}" }.join("\n")}\n" \
        "A prebuilt file's RUNPATH goes with cmake -DFILES=... -P tools/aarch64/drop_runpath.cmake; a NEEDED " \
        "path means a library without a SONAME; a symbol above the floor needs an older toolchain or the " \
        "runtime's libstdcxx_floor.cpp linked in."
end

spec = Gem::Specification.load(File.join(ROOT, "velquinWrp.gemspec"))
spec.files.each do |file|
  FileUtils.mkdir_p(File.dirname(File.join(stage, file)))
  FileUtils.cp(File.join(ROOT, file), File.join(stage, file))
end
loader = File.read(File.join(__dir__, "platform_gem/loader.rb"))
File.write(File.join(stage, "lib/velquinWrp.rb"), loader)
File.write(File.join(stage, "lib/velquinWrp/ring.rb"),
           loader.sub(/^feature = "velquinWrp"$/, 'feature = "velquinWrp/ring"'))

sorted = versions.sort_by { |v| v.split(".").map(&:to_i) }
major, minor = sorted.last.split(".").map(&:to_i)
spec.platform = Gem::Platform.new(platform.split("-"))
spec.extensions = []
spec.files += ["lib/velquinWrp.rb", "lib/velquinWrp/ring.rb", *built]
# Below the next minor's prereleases too: "< 3.5" would admit 3.5.0.preview1 and 3.5.0.dev.
spec.required_ruby_version = [">= #{sorted.first}", "< #{major}.#{minor + 1}.dev"]
spec.metadata["ruby_versions"] = sorted.join(" ")
if stand_in
  spec.metadata["velquin"] = "stand-in: built with the velquin stand-in for development and tests, " \
                             "not with the velquin library"
  spec.summary = "#{spec.summary} (velquin stand-in build, not the velquin library)"
else
  # By content, not by the build machine's folder, which says nothing on another machine.
  header = File.join(velquin_dir, "include/velquin/TestIF.h")
  spec.metadata["velquin"] = "built against libvelquin.so #{library_identity(File.join(velquin_dir, 'lib/libvelquin.so'))} " \
                             "(TestIF.h sha256 #{Digest::SHA256.file(header).hexdigest[0, 16]}); at run time the " \
                             "loader finds libvelquin.so through ldconfig or LD_LIBRARY_PATH, and velquinWrp " \
                             "refuses another release"
end

# The installed gem's README says it too, where its reader looks first.
File.write(File.join(stage, "README.md"), <<~TEXT, mode: "a")

  ## This platform gem

  Built for Ruby #{sorted.join(', ')} on #{spec.platform}; velquin: #{spec.metadata['velquin']}.
TEXT

FileUtils.mkdir_p(out_dir)
gem = Dir.chdir(stage) { File.expand_path(Gem::Package.build(spec)) }
target = File.join(File.expand_path(out_dir), File.basename(gem))
FileUtils.mv(gem, target)
puts target
