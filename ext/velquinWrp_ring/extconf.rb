# Writes the Makefile of the ring inspector, velquinWrp/ring.so, compiling its sources (sources.txt) in place.
require "mkmf"
require_relative "../velquinWrp/build_settings"

ROOT = File.expand_path("../..", __dir__)

# The record layouts come from runtime/type_registry.h; of the runtime only the ring walk is compiled in.
$INCFLAGS << " -I" << ROOT.quote
$srcs = File.readlines(File.join(ROOT, "sources.txt"), chomp: true).grep(/\Aring /)
            .map { |line| File.join(ROOT, line.split.last) }
$srcs.map { |path| File.dirname(path) }.uniq.each { |dir| $VPATH << dir }
$CXXFLAGS << " -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden"
File.write("ring.map", "{ global: Init_ring; local: *; };\n")
$DLDFLAGS << " -Wl,--version-script=" << File.expand_path("ring.map").quote

# A build for a platform gem also needs no libruby.so.
$LIBRUBYARG = "" if velquin_portable
velquin_optimize
velquin_bind_now

create_makefile("velquinWrp/ring")
