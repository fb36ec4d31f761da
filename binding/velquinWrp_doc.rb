#--
# API documentation of the velquinWrp extension's module, read by YARD and rdoc (see .yardopts and .document).
# Never loaded: test/gem/docs_coverage.sh checks these stubs against what the loaded extension defines.
#++

# The Ruby binding of the closed C++ library velquin. Once required, it defines
# VelquinWrp::TestIF, the module SWIG with its pointer classes, and the shared type ring that other
# extension modules of the same conventions join.
#
#   require "velquinWrp"
#   t = VelquinWrp::TestIF.new
#   t.plus_int(2, 3)          # => 5
#   t.plus_char("ab", "cd")   # => "abcd"
#
# Which calls may run on other Ractors, and what differs there: README.md@Ractors.
module VelquinWrp
end
