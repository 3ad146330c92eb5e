#!/usr/bin/env bash
# Kessa's skin renderer: the time for one knob frame, one panel state and the whole picture
# set (kessa-art, the step the build runs), against the budget of 2 s for the whole set.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
BENCH="$BUILD/bin/kessa_render_bench"
ART="$BUILD/bin/kessa-art"

echo "Renderer parts (Google Benchmark; per_frame and per_state in seconds):"
"$BENCH" --benchmark_min_time=1 --benchmark_counters_tabular=true

echo
echo "kessa-art (the picture set as the build makes it), wall time of three runs:"
out=$(mktemp -d)
best=""
for run in 1 2 3; do
  start=$(date +%s.%N)
  "$ART" "$out" 2>/dev/null
  end=$(date +%s.%N)
  t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
  echo "  run $run: $t s"
  best=$(awk -v b="$best" -v t="$t" 'BEGIN { print (b == "" || t < b) ? t : b }')
done
rm -rf "$out"
awk -v b="$best" 'BEGIN { printf "best %.3f s = %.2f of the 2 s budget\n", b, b / 2 }'
