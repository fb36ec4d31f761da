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
unless carried.include?(ruby)
  raise LoadError, "velquinWrp: this platform gem carries builds for Ruby #{carried.join(', ')}, not for Ruby " \
                   "#{RUBY_VERSION}. The source gem compiles at install for any Ruby: " \
                   "gem install velquinWrp --platform ruby -- --with-velquin-dir=/path/to/velquin"
end
begin
  require File.join(lib, "velquinWrp", ruby, feature)
rescue LoadError => e
  raise unless e.message.include?("libvelquin.so")

  raise LoadError, <<~TEXT.chomp
    velquinWrp: the velquin library libvelquin.so, which this platform gem links, cannot be loaded (#{e.message}).
    Make it findable by the loader: install it into a folder that ldconfig searches and run ldconfig, or put
    its folder into LD_LIBRARY_PATH (LD_LIBRARY_PATH=/path/to/velquin/lib ruby ...). Or install the source gem,
    which links a velquin in any folder and keeps that folder in its RUNPATH:
      gem install velquinWrp --platform ruby -- --with-velquin-dir=/path/to/velquin
  TEXT
end
