# frozen_string_literal: true

# The platform gem's lib/velquinWrp.rb, and with its feature line changed its lib/velquinWrp/ring.rb. These
# files belong to that gem alone: on the rake route they would shadow the compiled extensions. The gem carries
# one build per Ruby under lib/velquinWrp/<major.minor>/; this requires the running Ruby's, so the load, its
# errors and $LOADED_FEATURES (ending in the .so) are those of a single extension. Only locals: it defines
# no name.
feature = "velquinWrp"
lib = __FILE__.delete_suffix("/#{feature}.rb")
carried = Dir.children(File.join(lib, "velquinWrp")).grep(/\A\d+\.\d+\z/).sort_by { |v| v.split(".").map(&:to_i) }
ruby = RUBY_VERSION[/\A\d+\.\d+/]
# The project publishes to no registry, so the hints name the gem files it makes and Bundler's settings.
version = File.read(File.join(lib, "velquinWrp/version.rb"))[/VERSION = "([^"]+)"/, 1]
source_gem = <<~TEXT.chomp
  Or install the source gem, which compiles at install against the velquin you name:
    gem install ./velquinWrp-#{version}.gem -- --with-velquin-dir=/path/to/velquin
  or, with Bundler, keep it from choosing this platform gem and pass the folder to its build:
    gem "velquinWrp", force_ruby_platform: true   (in the Gemfile; or: bundle config set force_ruby_platform true)
    bundle config set build.velquinWrp --with-velquin-dir=/path/to/velquin
TEXT
unless carried.include?(ruby)
  raise LoadError, "velquinWrp: this platform gem carries builds for Ruby #{carried.join(', ')}, not for Ruby " \
                   "#{RUBY_VERSION}.\n#{source_gem}"
end
build = File.join(lib, "velquinWrp", ruby)
begin
  require File.join(build, feature)
rescue LoadError => e
  # Every symbol binds at load, so a libvelquin.so of another release that lacks one fails here. The build's
  # table names it as C++ does, for machines without binutils.
  symbol = e.message[/undefined symbol: (\S+)/, 1]
  table = File.join(build, "velquinWrp.symbols")
  readable = symbol && File.exist?(table) && File.readlines(table, chomp: true).to_h { |line| line.split("\t", 2) }[symbol]
  if readable
    raise LoadError, <<~TEXT.chomp
      velquinWrp: the libvelquin.so the loader found is not the velquin release velquinWrp was built against:
      it lacks #{readable} (#{e.message}). Let the loader find the release it was built against (ldconfig or
      LD_LIBRARY_PATH), or rebuild velquinWrp against the velquin you have.
      #{source_gem}
    TEXT
  end
  raise unless e.message.include?("libvelquin.so")

  raise LoadError, <<~TEXT.chomp
    velquinWrp: the velquin library libvelquin.so, which this platform gem links, cannot be loaded (#{e.message}).
    Make it findable by the loader: install it into a folder that ldconfig searches and run ldconfig, or put
    its folder into LD_LIBRARY_PATH (LD_LIBRARY_PATH=/path/to/velquin/lib ruby ...).
    #{source_gem}
  TEXT
end
