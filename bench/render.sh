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
echo "kessa-art (the picture set as the build makes it: the build time it adds), three runs:"
out=$(mktemp -d)
best=""
TIMEFORMAT='%R %U %S'
for run in 1 2 3; do
  read -r wall user sys < <({ time "$ART" "$out" 2>/dev/null; } 2>&1)
  echo "  run $run: wall $wall s, processor $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') s"
  best=$(awk -v b="$best" -v t="$wall" 'BEGIN { print (b == "" || t < b) ? t : b }')
done
rm -rf "$out"
awk -v b="$best" 'BEGIN { printf "best wall %.3f s = %.2f of the 2 s budget\n", b, b / 2 }'
