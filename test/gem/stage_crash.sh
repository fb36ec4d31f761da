#!/usr/bin/env bash
# tools/stage on a stage whose interpreter crashes: the failure shows the crash report's head ([BUG], the
# Ruby-level and C-level backtraces) and the output around it, not the report's loaded features and memory
# map. Non-zero on failure.
. "$(dirname "$0")/gem_script.sh" stage "stage crash"

out="$(STAGE_LOG_DIR="$TMP" "$ROOT/tools/stage" crashing bash -c '
  "$0" -e "puts %(before the crash); \$stdout.flush; def deep = Process.kill(:SEGV, Process.pid); deep"
  echo "after the crash"; exit 1' "$RUBY" 2>/dev/null)" && fail "the crashing stage passed"
for expected in "[BUG] Segmentation fault" "-- Ruby level backtrace information" "deep'" \
                "-- C level backtrace information" "before the crash" "after the crash"; do
  grep -q -F -e "$expected" <<<"$out" || { echo "$out" >&2; fail "no '$expected' in what the stage printed"; }
done
grep -q -E '^  \| [0-9a-f]+-[0-9a-f]+ [r-][w-][x-][ps-] |Process memory map|Loaded features' <<<"$out" &&
  { echo "$out" >&2; fail "the stage printed the report's memory map or loaded features"; }
echo "stage crash passed"
