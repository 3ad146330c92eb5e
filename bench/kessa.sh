#!/usr/bin/env bash
# Kessa's throughput against the Debian reverbs through the same host in one run, its cost
# on silence against noise, and its instructions per frame (callgrind) against the
# arithmetic its signal chain has to do.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
TAVICTL="$BUILD/bin/tavictl"
KESSA="$BUILD/Plugins/Kessa.so"
DRAGONFLY=/usr/lib/lxvst/DragonflyHallReverb-vst.so
PEERS=()
for p in "$DRAGONFLY" /usr/lib/lxvst/DragonflyRoomReverb-vst.so /usr/lib/vst/MVerb-vst.so \
         /usr/lib/vst/MaFreeverb-vst.so /usr/lib/vst/MaGigaverb-vst.so; do
  [ -f "$p" ] && PEERS+=(--plugin "$p")
done

# Program 0 "Send - Natural Hall"; 44 "FX - Ultra Long" (the longest tail); 39 "Insert -
# Barrel" (the costliest: its tiny room keeps some wall EQs on their own phase).
KESSA_RUNS=(--plugin "$KESSA" --program 0 --plugin "$KESSA" --program 44 --plugin "$KESSA" --program 39)

echo "Throughput, noise, 48 kHz, blocks of 480 frames (ratio = throughput relative to Kessa#0):"
noise=$("$TAVICTL" bench "${KESSA_RUNS[@]}" "${PEERS[@]}" --seconds 30)
echo "$noise"
ns() { awk -v l="$1" '$1 == l { print $4 }' <<<"$2"; }
k0=$(ns "Kessa#0" "$noise")
df=$(ns "DragonflyHallReverb-vst" "$noise")
if [ -n "$df" ]; then
  awk -v k="$k0" -v d="$df" 'BEGIN { printf "Kessa#0 costs %.3f of Dragonfly Hall per frame (target: at most 0.200)\n", k / d }'
fi

echo
echo "Silence against noise (denormals flushed: the ratio should be near 1):"
silence=$("$TAVICTL" bench --plugin "$KESSA" --program 0 --plugin "$KESSA" --program 44 --silence --seconds 20)
echo "$silence"
for label in "Kessa#0" "Kessa#44"; do
  awk -v l="$label" -v s="$(ns "$label" "$silence")" -v n="$(ns "$label" "$noise")" \
    'BEGIN { printf "%s: silence %.1f ns/frame, noise %.1f ns/frame, ratio %.2f\n", l, s, n, s / n }'
done

if command -v valgrind >/dev/null; then
  echo
  echo "Instructions per stereo frame (callgrind; start-up cancelled by a difference of two runs):"
  per_frame() { # plugin program
    local counts=()
    for seconds in 1 3; do
      local out
      out=$(mktemp)
      valgrind --tool=callgrind --callgrind-out-file="$out" "$TAVICTL" bench --plugin "$1" ${2:+--program "$2"} \
        --seconds "$seconds" --rounds 1 >/dev/null 2>&1
      counts+=("$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')")
      rm -f "$out"
    done
    awk -v a="${counts[0]}" -v b="${counts[1]}" 'BEGIN { printf "%.0f", (b - a) / (2 * 48000) }'
  }
  ki=$(per_frame "$KESSA" 0)
  di=$(per_frame "$DRAGONFLY" "")
  # Program 0's arithmetic per stereo frame, counted as scalar floating-point operations:
  # input high-pass 18, seven all-passes 56, input image 7, late EQ pair 36, eleven combs
  # 66, wall EQ (2 sections x 11 lines x 2 channels, every frame) 396, late gain 2, early
  # EQ pair 36, 20 taps x 2 channels 80, output image 7, early mix 4, meters 8 = 716,
  # plus 36 denormal tests in the feedback paths.
  ops=716
  echo "Kessa#0: $ki instructions/frame including the host's conversion; Dragonfly Hall: $di"
  awk -v k="$ki" -v d="$di" -v o="$ops" 'BEGIN {
    printf "Kessa/Dragonfly instructions: %.3f (target: at most 0.200)\n", k / d
    printf "Kessa instructions per arithmetic operation: %.2f (estimate %d ops/frame; target: at most 2)\n", k / o, o }'
fi
