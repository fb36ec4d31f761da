# Write-barrier protection at scale: 10^6 live TestIF wrappers kept through 3 major collections, and
# how much the collector's set of old unprotected objects (rescanned at every minor collection) grew.
#   ruby bench/remembered.rb LIBDIR ours|limit untyped|typed
# Rule for ours where the interpreter protects its wrappers (typed mode, or untyped from Ruby 3.3 on):
# growth below 1% of the objects. The limit's type declares no protection: on 3.1 its growth shows the
# scale; from 3.3 on the interpreter protects any data object without a mark function, the limit's too.
$LOAD_PATH.unshift(ARGV.fetch(0))
variant = ARGV.fetch(1)
mode = ARGV.fetch(2, "untyped")
klass = variant == "limit" ? (require "velquinLimit"; VelquinLimit::TestIF) : (require "velquinWrp"; VelquinWrp::TestIF)
n = 1_000_000
majors = 3
holder = Array.new(n)
GC.start
before = GC.stat(:remembered_wb_unprotected_objects)
n.times { |i| holder[i] = klass.new }
majors.times { GC.start(full_mark: true, immediate_sweep: true) }
growth = GC.stat(:remembered_wb_unprotected_objects) - before
limit = n / 100
ruled = variant == "ours" && (mode == "typed" || RUBY_VERSION >= "3.3")
verdict = if !ruled
            "no rule (#{variant == 'limit' ? 'its type declares no protection' : 'Ruby 3.1 never protects untyped data'})"
          elsif growth < limit
            "ok (< #{limit})"
          else
            "FAILED (not < #{limit})"
          end
printf("%s %s %s: %d live objects through %d major GCs, remembered_wb_unprotected_objects +%d: %s\n",
       RUBY_VERSION, variant, mode, holder.size, majors, growth, verdict)
exit(1) if verdict.start_with?("FAILED")
