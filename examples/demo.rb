# A short tour of velquinWrp: TestIF objects, their two methods, and what a wrong argument reports.
require "velquinWrp"

t = VelquinWrp::TestIF.new
puts "TestIF object:         #{t.inspect}"
puts "plus_int(2, 3)         = #{t.plus_int(2, 3)}"
puts "plus_int(2**31-1, 1)   = #{t.plus_int(2**31 - 1, 1)}  (32-bit wrap-around)"
puts "plus_char(\"ab\", \"cd\")  = #{t.plus_char('ab', 'cd').inspect}"
puts "plus_char(nil, nil)    = #{t.plus_char(nil, nil).inspect}"

puts
puts "Runtime shared with other modules of the same conventions:"
puts "  SWIG constants:      #{SWIG.constants.sort.join(', ')}"
puts "  SWIG::TYPE_p_char < #{SWIG::TYPE_p_char.superclass}"
puts "  anchor global:       #{$swig_runtime_data_type_pointer4.class}"
puts "  tracking hash:       #{SWIG.instance_variable_get(:@__trackings__).inspect}"

puts
puts "A wrong argument:"
begin
  t.plus_int("abc", 2)
rescue TypeError => e
  puts "  #{e.class}: #{e.message.gsub("\n", "\n  ")}"
end
begin
  VelquinWrp::TestIF.allocate.plus_char("a", "b")
rescue RuntimeError => e
  puts "  #{e.class}: #{e.message.gsub("\n", "\n  ")}"
end
