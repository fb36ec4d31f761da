# What the three most common changes cost, done for real: each one on its own clone of the committed tree
# (HEAD), as a commit made as CONTRIBUTING.md describes it (code, stub, signatures, test, CHANGELOG line),
# then built afresh and checked by every ctest suite, plain and typed, and by test/gem/platform_gem.sh on
# the host's Rubies. A method of a known kind (times_int), an argument kind (bool, for negate) and a second
# class (Counter). For each it counts the files and the hunks (the @@ lines of `git diff -U0`) by kind:
# production code, the stand-in library, docs and RBS, and tests. A test hunk that changes a line, rather
# than adding lines, would mean an existing suite needed an edit, and is reported as one.
#
#   ruby tools/change_cost.rb [--changes=method,kind,class] [--modes=untyped,typed] [--jobs=N] [--keep]
#
# --keep leaves the clones (with their build folders, which still work) and says where. Uncommitted
# edits of this tree are not in the clones. The host's Rubies are the one running this and those of
# RUBY_CACHE (/var/cache/velquinWrp) that tools/ruby.sh has built; none is built here.
require "fileutils"
require "open3"
require "tmpdir"

ROOT = File.expand_path("..", __dir__)
OPTIONS = ARGV.to_h { |arg| arg.delete_prefix("--").split("=", 2).then { |k, v| [k, v] } }
CHANGES = OPTIONS.fetch("changes", "method,kind,class").split(",")
MODES = OPTIONS.fetch("modes", "untyped,typed").split(",")
JOBS = OPTIONS.fetch("jobs", ENV.fetch("JOBS", "4"))
KEEP = OPTIONS.key?("keep")
abort "change_cost: --modes takes untyped and typed" unless (MODES - %w[untyped typed]).empty? && !MODES.empty?

def run(*cmd, chdir:, log: nil)
  out, status = Open3.capture2e(*cmd, chdir: chdir)
  File.write(log, out) if log
  return out if status.success?

  abort "#{cmd.join(' ')} failed#{" (log: #{log})" if log}:\n#{out.lines.last(60).join}"
end

# Inserts text after (or before) the line that contains anchor, which must be there once.
def insert(dir, file, anchor, text, before: false)
  path = File.join(dir, file)
  lines = File.readlines(path)
  at = lines.each_index.select { |i| lines[i].include?(anchor) }
  abort "#{file}: #{at.size} lines with #{anchor.inspect}" unless at.size == 1
  lines.insert(before ? at[0] : at[0] + 1, text)
  File.write(path, lines.join)
end

def replace(dir, file, from, to)
  path = File.join(dir, file)
  text = File.read(path)
  abort "#{file}: no #{from.inspect}" unless text.include?(from)
  File.write(path, text.sub(from, to))
end

def write(dir, file, text)
  FileUtils.mkdir_p(File.dirname(File.join(dir, file)))
  File.write(File.join(dir, file), text)
end

require_relative "change_cost_changes"

# What a hunk is: sources.txt's standin lines belong to the stand-in, like velquin/ and its headers.
def place(file, lines)
  return "tests" if file.start_with?("test/")
  return "stand-in library" if file.start_with?("velquin/", "external/") || lines.all? { |l| l.start_with?("+standin ") }
  return "docs and RBS" if file.end_with?("_doc.rb", ".rbs", ".md")

  "production code"
end

PLACES = ["production code", "stand-in library", "docs and RBS", "tests"].freeze

# Files and hunks of the last commit, by place, from its -U0 diff.
def count(dir)
  hunks = []
  file = nil
  run("git", "diff", "-U0", "--no-color", "HEAD~1", chdir: dir).each_line do |line|
    if line.start_with?("+++ ")
      file = line.chomp.delete_prefix("+++ b/")
    elsif line.start_with?("@@")
      hunks << [file, []]
    elsif line.start_with?("+", "-") && !line.start_with?("--- ") && hunks.last
      hunks.last[1] << line
    end
  end
  hunks.group_by { |f, lines| place(f, lines) }.transform_values { |h| [h.map(&:first).uniq, h.size, h] }
end

# Test files whose hunks remove or change a line: an existing test that the change had to edit.
def edited_tests(counts)
  counts.fetch("tests", [[], 0, []]).last.select { |_, lines| lines.any? { |l| l.start_with?("-") } }.map(&:first).uniq
end

def report(name, counts)
  all_files = counts.values.flat_map(&:first).uniq
  parts = PLACES.map do |where|
    files, hunks = counts.fetch(where, [[], 0, []])
    "#{where} #{files.size} files, #{hunks} hunks#{" (#{files.join(', ')})" unless files.empty?}"
  end
  puts "#{name}: #{all_files.size} files, #{counts.values.sum { |c| c[1] }} hunks; #{parts.join('; ')}"
end

def build_and_test(dir, mode, check)
  build = File.join(dir, "build-#{mode}")
  logs = File.join(dir, "logs")
  FileUtils.mkdir_p(logs)
  flags = ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DRUBY_EXECUTABLE=#{RbConfig.ruby}"]
  flags << "-DVELQUIN_TYPED_DATA=ON" if mode == "typed"
  run("cmake", "-S", dir, "-B", build, *flags, chdir: dir, log: "#{logs}/#{mode}-configure.log")
  run("cmake", "--build", build, "-j", JOBS, chdir: dir, log: "#{logs}/#{mode}-compile.log")
  run(RbConfig.ruby, "-w", "-I", File.join(build, "lib"), "-e", check, chdir: dir, log: "#{logs}/#{mode}-check.log")
  out = run("ctest", "--test-dir", build, "--output-on-failure", "-j", JOBS, chdir: dir, log: "#{logs}/#{mode}-ctest.log")
  puts "  #{mode}: the new API works; #{out[/\d+% tests passed, 0 tests failed out of \d+/] || out.lines.last.strip}"
end

# The host's Rubies for the platform gem: this one and the cached interpreters that exist.
def host_rubies
  cache = ENV.fetch("RUBY_CACHE", "/var/cache/velquinWrp")
  cached = %w[ruby33 ruby34].map { |tag| File.join(cache, tag, "bin", "ruby") }.select { |r| File.executable?(r) }
  [RbConfig.ruby, *cached]
end

# The platform gem built from the clone, installed and used on each host Ruby. It tells a carried Ruby from
# one it lacks only with two or more, so with one it is left out, and says so.
def platform_gem(dir)
  rubies = host_rubies
  return puts("  platform gem: left out, it needs two Rubies and the host has #{rubies.join}") if rubies.size < 2

  out = run("bash", "test/gem/platform_gem.sh", *rubies, chdir: dir, log: File.join(dir, "logs", "platform-gem.log"))
  puts "  platform gem: #{out.lines.grep(/\Aplatform gem works on /).map { |l| l.split.last }.join(', ')}, #{out.lines.last.strip}"
end

def measure(key, base)
  name, change, check, formatted = CHANGE_LIST.fetch(key)
  dir = File.join(base, key)
  run("git", "clone", "-q", "--no-local", ROOT, dir, chdir: base)
  send(change, dir)
  run("git", "add", "-A", chdir: dir)
  run("git", "-c", "user.name=scratch", "-c", "user.email=scratch@localhost", "commit", "-q", "-m", name, chdir: dir)
  counts = count(dir)
  report(name, counts)
  run("clang-format", "--dry-run", "-Werror", *formatted, chdir: dir)
  MODES.each { |mode| build_and_test(dir, mode, check) }
  platform_gem(dir)
  edited = edited_tests(counts)
  puts edited.empty? ? "  no existing test edited, every suite green" : "  existing tests edited: #{edited.join(', ')}"
end

abort "change_cost: --changes takes #{CHANGE_LIST.keys.join(', ')}" unless (CHANGES - CHANGE_LIST.keys).empty?
base = Dir.mktmpdir("velquin-change-cost")
begin
  CHANGES.each { |key| measure(key, base) }
ensure
  KEEP ? puts("clones kept in #{base}") : FileUtils.rm_rf(base)
end
