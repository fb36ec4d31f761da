# Reads a memcheck XML report and fails on any error or definite leak whose stacks pass through
# our shared objects; reports that stay inside the interpreter or other libraries are only counted.
#   ruby soak/valgrind_check.rb [--exact] memcheck.xml
# --exact, for an interpreter that frees everything at exit (3.4 with RUBY_FREE_AT_EXIT=1): every
# definite or indirect leak fails, wherever it was allocated.
require "rexml/document"

EXACT = !ARGV.delete("--exact").nil?
LOST_KINDS = EXACT ? %w[Leak_DefinitelyLost Leak_IndirectlyLost] : %w[Leak_DefinitelyLost]

OUR_OBJECTS = %w[velquinWrp.so libvelquin.so velquinCross.so].freeze

def ours?(obj) = OUR_OBJECTS.include?(File.basename(obj.to_s))

def frame_text(frame)
  fn = frame.elements["fn"]&.text || "???"
  file = frame.elements["file"]&.text
  where = file ? " (#{file}:#{frame.elements['line']&.text})" : ""
  "#{fn}#{where} in #{frame.elements['obj']&.text || '?'}"
end

path = ARGV.fetch(0) { abort "usage: valgrind_check.rb memcheck.xml" }
doc = begin
  REXML::Document.new(File.read(path))
rescue REXML::ParseException, SystemCallError => e
  # A missing or cut-off report means valgrind did not finish: that is a failure, not a pass.
  abort "valgrind_check: cannot read #{path}: #{e.message.lines.first}"
end
root = doc.root
abort "valgrind_check: #{path} is no memcheck report" unless root&.name == "valgrindoutput"
states = root.get_elements("status/state").map(&:text)
abort "valgrind_check: the run did not finish (states: #{states.join(', ')})" unless states.include?("FINISHED")

counts = root.get_elements("errorcounts/pair").to_h { |p| [p.elements["unique"].text, p.elements["count"].text.to_i] }
errors = root.get_elements("error")
kept = errors.select do |error|
  kind = error.elements["kind"].text
  next false if kind.start_with?("Leak_") && !LOST_KINDS.include?(kind)
  next true if EXACT && kind.start_with?("Leak_")
  # Every stack counts: a block we freed can be misused later by the interpreter alone.
  error.get_elements("stack/frame/obj").any? { |obj| ours?(obj.text) }
end

kept.each do |error|
  what = error.elements["what"]&.text || error.elements["xwhat/text"]&.text
  times = counts[error.elements["unique"].text]
  puts "#{error.elements['kind'].text}: #{what}#{times ? " (#{times}x)" : ''}"
  error.elements.each do |part|
    case part.name
    when "stack" then part.get_elements("frame").each { |f| puts "    #{frame_text(f)}" }
    when "auxwhat" then puts "  #{part.text}"
    when "xauxwhat" then puts "  #{part.elements['text']&.text}"
    end
  end
end

suppressed = root.get_elements("suppcounts/pair").map { |p| "#{p.elements['name'].text}=#{p.elements['count'].text}" }
puts "valgrind_check: #{kept.size} error(s) of ours in #{File.basename(path)}; #{errors.size - kept.size} other report(s) " \
     "ignored; suppressed: #{suppressed.empty? ? 'none' : suppressed.join(' ')}"
if EXACT
  lost = errors.select { |e| LOST_KINDS.include?(e.elements["kind"].text) }
               .sum { |e| e.elements["xwhat/leakedbytes"]&.text.to_i }
  puts "valgrind_check: exact: #{lost} bytes lost definitely or indirectly"
end
exit(kept.empty? ? 0 : 1)
