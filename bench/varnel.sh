#!/usr/bin/env bash
# Varnel beside the Debian reverbs through the same host (CVstHost via tavictl bench):
# throughput on noise as ratios to MVerb, the cost of silence against noise, and the
# instructions per stereo frame under callgrind against the arithmetic the network must do.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
TAVICTL="$BUILD/bin/tavictl"
VARNEL="$BUILD/Plugins/Varnel.so"
MVERB=/usr/lib/vst/MVerb-vst.so
DRAGONFLY=/usr/lib/lxvst/DragonflyHallReverb-vst.so
plugins=("$MVERB" "$DRAGONFLY" "$VARNEL")
[ -f "$BUILD/Plugins/Kessa.so" ] && plugins+=("$BUILD/Plugins/Kessa.so")
args=()
for p in "${plugins[@]}"; do args+=(--plugin "$p"); done

echo "-- throughput on noise (ratio = speed relative to MVerb; higher is faster)"
"$TAVICTL" bench "${args[@]}" --seconds 60

# Frames per second of Varnel's row in a bench report.
fps() { awk '$1 == "Varnel" { print $2 }'; }
echo
echo "-- Varnel on silence versus noise (same host, 60 s of audio each, alternating runs)"
noise=0 silence=0
for run in 1 2 3; do
  n=$("$TAVICTL" bench --plugin "$VARNEL" --seconds 20 | fps)
  s=$("$TAVICTL" bench --plugin "$VARNEL" --seconds 20 --silence | fps)
  noise=$(awk -v a="$noise" -v b="$n" 'BEGIN { print a + b }')
  silence=$(awk -v a="$silence" -v b="$s" 'BEGIN { print a + b }')
done
awk -v n="$noise" -v s="$silence" 'BEGIN {
  printf "noise %.0f frames/s, silence %.0f frames/s: silence costs %.3f x noise\n", n / 3, s / 3, n / s }'

echo
if ! command -v valgrind >/dev/null; then
  echo "-- instructions per frame: valgrind not installed, skipped"
  exit 0
fi
echo "-- instructions per stereo frame inside processReplacing (callgrind, 96000 frames of noise)"
# Varnel's arithmetic per frame: 96 double additions and multiplications, 4 conversions,
# 21 history reads and 21 writes as the network is written, 2 input reads, 2 output writes.
floor=146
for p in "$MVERB" "$VARNEL"; do
  out=$(mktemp)
  # --seconds 1 --rounds 1: one second of warm-up and one measured, 2 x 48000 frames.
  valgrind --tool=callgrind --callgrind-out-file="$out" "$TAVICTL" bench --plugin "$p" --seconds 1 --rounds 1 \
    >/dev/null 2>&1
  ir=$(callgrind_annotate --inclusive=yes "$out" 2>/dev/null | awk '/CallProcessReplacing/ { gsub(",", "", $1); print $1; exit }')
  rm -f "$out"
  name=$(basename "$p" .so)
  if [ -z "$ir" ]; then
    echo "$name: no count (host function not found in the profile)"
    continue
  fi
  per=$(awk -v ir="$ir" 'BEGIN { printf "%.0f", ir / 96000 }')
  eval "ir_${name//-/_}=$per"
  printf "%-12s %6s instructions/frame\n" "$name" "$per"
done
if [ -n "${ir_Varnel:-}" ] && [ -n "${ir_MVerb_vst:-}" ]; then
  awk -v v="$ir_Varnel" -v m="$ir_MVerb_vst" -v f="$floor" 'BEGIN {
    printf "Varnel / MVerb: %.3f (target <= 0.5)\n", v / m
    printf "Varnel / its arithmetic (%d operations per frame): %.2f (target <= 2)\n", f, v / f }'
fi
