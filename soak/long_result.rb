# Results beyond 2**31 - 1 bytes: plus_char of two 1 GiB halves gives a 2 GiB String, a copy that stays
# valid after the TestIF that made it is collected and can be passed back to the library. Needs about
# 6 GiB of memory at its peak (two halves, the library's text and the copy; then the copy, the library's
# longer text and its copy). Also measures what the copy of a 2 GiB result costs on its own.
require_relative "soak_helper"

include Soak

HALF = 2**30

def seconds
  start = Process.clock_gettime(Process::CLOCK_MONOTONIC)
  yield
  Process.clock_gettime(Process::CLOCK_MONOTONIC) - start
end

def peak_gib = File.read("/proc/self/status")[/^VmHWM:\s+(\d+)/, 1].to_i / 2.0**20

# A fresh interpreter for each part, so each peak is its own.
if ARGV.first == "copy"
  # The text is one mapped chunk repeated: reading it costs no memory, so the time is strlen and the copy.
  text = VelquinCross.long_text(2 * HALF)
  value = nil
  time = seconds { value = VelquinCross.text_value(text) }
  expect(value.is_a?(String) && value.bytesize == 2 * HALF, "a 2 GiB text converts to a 2 GiB String")
  printf("long result: converting a 2 GiB text (strlen and copy into a String) takes %.2f s, %.2f GB/s\n",
         time, 2 * HALF / time / 1e9)
  exit 0
end

unless ARGV.first == "calls"
  ok = [%w[calls], %w[copy]].all? { |args| system(RbConfig.ruby, "-w", __FILE__, *args) }
  exit(ok ? 0 : 1)
end

t = VelquinWrp::TestIF.new
half = "x" * HALF
result = nil
time = seconds { result = t.plus_char(half, half) }
expect(result.instance_of?(String), "a 2 GiB result is a String, not #{result.class}")
expect(result.bytesize == 2 * HALF && result.encoding == Encoding.default_external, "the result's size and encoding")
printf("long result: plus_char of two 1 GiB halves takes %.2f s (library join and copy)\n", time)

# The library's text is freed with its object: the copy must not care.
half = nil
t = nil
settle_gc
again = VelquinWrp::TestIF.new.plus_char(result, "!")
expect(again.bytesize == 2 * HALF + 1 && again.end_with?("x!") && again.start_with?("xx"),
       "the result passes back to the library after its TestIF was collected")
expect(result.count("x") == 2 * HALF, "the result kept its bytes")
printf("long result: ok, peak RSS %.1f GiB\n", peak_gib)
