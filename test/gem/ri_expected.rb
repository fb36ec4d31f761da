# Prints the classes and modules that ri should list for the installed gem, one a line, sorted as ri sorts
# them: those the Ruby files named in .document define, read (never loaded) as rdoc reads them. So a
# class documented in a new binding/<class>_doc.rb is expected without an edit here.
#
#   ruby test/gem/ri_expected.rb [ROOT]
require "ripper"

root = ARGV[0] || File.expand_path("../..", __dir__)
patterns = File.readlines(File.join(root, ".document"), chomp: true).grep(/\.rb\z/)
files = patterns.flat_map { |p| Dir.glob(File.join(root, p)) }
abort "ri_expected: no Ruby files in #{root}/.document" if files.empty?

# The name a class or module node gives, under the namespace it is written in.
def const_name(ref)
  case ref.first
  when :const_ref, :top_const_ref then ref[1][1]
  when :const_path_ref then "#{const_name(ref[1])}::#{ref[2][1]}"
  when :var_ref then ref[1][1]
  else abort "ri_expected: cannot name #{ref.inspect}"
  end
end

def walk(node, outer, names)
  return unless node.is_a?(Array)

  if %i[class module].include?(node.first)
    name = [outer, const_name(node[1])].compact.join("::")
    names << name
    walk(node.last, name, names)
  else
    node.each { |child| walk(child, outer, names) }
  end
end

names = []
files.each do |file|
  tree = Ripper.sexp(File.read(file)) or abort "ri_expected: #{file} does not parse"
  walk(tree, nil, names)
end
puts names.uniq.sort
