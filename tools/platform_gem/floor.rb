# frozen_string_literal: true

# The floor every .so of a platform gem must meet to load on the systems users have (glibc 2.17, as RHEL 7 has,
# and the libstdc++ of GCC 5, as Ubuntu 16.04 has; Debian 11 and RHEL 8 are well above): no symbol of a newer
# glibc or libstdc++, NEEDED only from an allow-list, no RUNPATH or RPATH but $ORIGIN (a folder of the build
# machine would be searched on every other), and every symbol bound at load. Read with binutils' readelf, which
# reads an ELF file of any architecture.
#   ruby tools/platform_gem/floor.rb FILE.so...   (prints each fault; non-zero when there is one)
require "open3"

module VelquinFloor
  # The highest version of each versioned library a shipped file may need.
  MAXIMUM = { "GLIBC" => [2, 17], "GLIBCXX" => [3, 4, 21], "CXXABI" => [1, 3, 9] }.freeze
  NEEDED = [/\Alibvelquin\.so\z/, /\Alibc\.so\.6\z/, /\Alibm\.so\.6\z/, /\Ald-linux-[\w.-]+\.so\.\d+\z/,
            /\Alibstdc\+\+\.so\.6\z/, /\Alibgcc_s\.so\.1\z/].freeze

  module_function

  def readelf(*args, file)
    out, err, status = Open3.capture3("readelf", "-W", *args, file)
    raise "readelf #{args.join(' ')} #{file} failed: #{err.strip}" unless status.success?

    out
  end

  # The faults of one file, each a line naming it.
  def faults(file)
    dynamic = readelf("-d", file)
    paths = dynamic.scan(/\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]/).flatten.flat_map { |list| list.split(":") }
    faults = paths.grep_v(/\A\$(ORIGIN|\{ORIGIN\})(\/|\z)/).map do |path|
      "#{file}: RUNPATH #{path}: a folder of the build machine, which the loader would search"
    end
    needed = dynamic.scan(/\(NEEDED\)\s+Shared library: \[(.*)\]/).flatten
    needed.reject { |name| NEEDED.any? { |allowed| allowed.match?(name) } }.each do |name|
      faults << "#{file}: NEEDED #{name}: not one of libvelquin.so, libc.so.6, libm.so.6, ld-linux-*, " \
                "libstdc++.so.6, libgcc_s.so.1#{' (an absolute path, which LD_LIBRARY_PATH cannot change)' if name.include?('/')}"
    end
    flags = dynamic.lines.grep(/\((?:FLAGS|FLAGS_1)\)/).join
    faults << "#{file}: not linked with -z now (no BIND_NOW)" unless flags.match?(/\bBIND_NOW\b|\bNOW\b/)
    faults + symbol_faults(file)
  end

  # Undefined dynamic symbols whose version is above the floor.
  def symbol_faults(file)
    readelf("--dyn-syms", file).lines.filter_map do |line|
      fields = line.split
      next unless fields[6] == "UND" && fields[7].to_s.include?("@")

      name, version = fields[7].split(/@+/, 2)
      library, number = version.split("_", 2)
      maximum = MAXIMUM[library]
      next unless maximum && number.to_s.match?(/\A[\d.]+\z/)
      next unless (number.split(".").map(&:to_i) <=> maximum).positive?

      "#{file}: #{name}@#{version} is above #{library}_#{maximum.join('.')}"
    end.uniq
  end
end

if $PROGRAM_NAME == __FILE__
  abort "usage: ruby tools/platform_gem/floor.rb FILE.so..." if ARGV.empty?
  faults = ARGV.flat_map { |file| VelquinFloor.faults(file) }
  puts faults
  exit(faults.empty? ? 0 : 1)
end
