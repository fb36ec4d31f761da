#--
# API documentation of the ring inspector, velquinWrp/ring, read by YARD and rdoc (see .yardopts and
# .document). Never loaded: the functions are registered in ring/ring.cpp, and test/gem/docs_coverage.sh
# checks these stubs' names and arities against the loaded inspector.
#++

# A read-only inspector of the type ring that extension modules of the velquinWrp runtime conventions share
# through <tt>$swig_runtime_data_type_pointer4</tt>. Load it after the modules:
#
#   ruby -r velquinWrp -r velquinWrp/ring -e 'puts VelquinWrpRing.report'
#
# It never joins the ring, defines nothing in SWIG and writes nothing; it only reads the records. It shows
# why a module refuses another module's object: a type missing from a cast list, a binding whose class is
# not a Class, a broken or unsorted table.
#
# Without a published ring .modules and .check return empty Arrays. The global is read only when it holds
# the runtime's anchor: an object of the top-level +swig_runtime_data+ class itself (checked by identity,
# not by the class's name, which any anonymous class can carry from Ruby 3.3), typed ones of the type of
# that name, with a module record. Anything else is not read: .modules raises TypeError with the problem
# ("$swig_runtime_data_type_pointer4 holds ..., not a swig_runtime_data object", or "... holds a typed data
# object whose type is not swig_runtime_data"), and .check and .report list it.
module VelquinWrpRing
  # Every module of the ring, the one the anchor names first, as a Hash with the keys <tt>:address</tt>,
  # <tt>:size</tt> and <tt>:types</tt>. Each type is a Hash with <tt>:name</tt>, <tt>:readable_name</tt>,
  # <tt>:address</tt>, <tt>:binding</tt> (address or nil), <tt>:class</tt> (the bound Class, or nil),
  # <tt>:mark</tt>, <tt>:destroy</tt>, <tt>:track_objects</tt> (booleans) and <tt>:casts</tt>, a list of
  # Hashes with <tt>:type</tt>, <tt>:address</tt> and <tt>:converter</tt>.
  #
  #   VelquinWrpRing.modules.first[:types].map { |type| type[:name] }   # => ["_p_TestIF", "_p_char"]
  #
  # @return [Array<Hash>] the modules, or [] when no ring is published
  #
  # @raise [TypeError] "$swig_runtime_data_type_pointer4 holds ..., not a swig_runtime_data object" (or another sentence of .check about the global) when the global holds anything but the runtime's anchor
  def self.modules; end

  # The problems found in the ring, one sentence each: a value in the anchor global that is not the
  # runtime's anchor, a ring that does not close, unsorted or unterminated tables, inconsistent or
  # duplicate cast links, bindings whose class is not a Class, a tracking value that is not a Hash, and
  # entries of the tracking Hash that are not Integers.
  #
  #   VelquinWrpRing.check   # => []
  #
  # @return [Array<String>] the problems, [] when all is well
  def self.check; end

  # The ring as text: every module with its types, their classes, mark, destroy and tracking settings and
  # cast lists, the size of the tracking Hash, and the problems of .check at the end.
  #
  # @return [String] the report, ending with "problems: none" when all is well; "no runtime ring is published in $swig_runtime_data_type_pointer4" without a ring
  def self.report; end

  # The ring as a Graphviz graph in the DOT language: one cluster per module in ring order (named by its
  # position from the module that published the anchor, and by its type names), its type records, an edge
  # per cast link (dashed blue where a link crosses modules), bound classes beside their records, and the
  # problems of .check in red, as the legend says. The text holds no addresses, so two runs with the same
  # load order give the same graph.
  #
  #   ruby -r velquinWrp -r velquinWrp/ring -e 'puts VelquinWrpRing.dot' | dot -Tsvg > ring.svg
  #
  # @return [String] the graph; without a ring, a graph that says no ring is published
  def self.dot; end
end
