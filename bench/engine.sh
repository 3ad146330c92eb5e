#!/usr/bin/env bash
# Engine latency and dropouts: tavictl stream on the real-time paced ALSA loopback (the
# taviloop test PCM, no loop delay of its own), for block sizes from 480 to 12000 bytes.
# The floor is two blocks: one to capture, one queued for playback before it starts.
# Then recovery: 20 s pass-through runs while tavistall takes every CPU at real-time priority
# for 12 ms every 1.5 s; after each stall the round trip must come back to the floor.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
loop="$BUILD/lib/libasound_module_pcm_taviloop.so"
dir=$(mktemp -d)
stall_pid=
cleanup() { [ -n "$stall_pid" ] && kill "$stall_pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
cat > "$dir/asound.conf" <<CONF
pcm_type.taviloop { lib "$loop" }
pcm.tavi_out { type taviloop loop "b" delay 0 }
pcm.tavi_in { type taviloop loop "b" }
CONF
export ALSA_CONFIG_PATH="$dir/asound.conf" TAVI_KS_DRIVERS=alsa TAVI_ALSA_PCMS="tavi_out=Loop Out;tavi_in=Loop In"
stream() { "$BUILD/bin/tavictl" stream --input "Loop In" --output "Loop Out" --latency "$@"; }

printf "%8s %9s %12s %12s %16s %8s\n" "bytes" "block ms" "round trip" "floor" "above floor" "xruns"
for bytes in 480 960 1920 4800 12000; do
  seconds=$(( bytes >= 4800 ? 6 : 3 ))
  out=$(stream --buffer "$bytes" --seconds "$seconds")
  median=$(sed -n 's/.*median \([0-9.]*\) ms.*/\1/p' <<<"$out")
  xruns=$(sed -n 's/^xruns: input \([0-9]*\), output \([0-9]*\).*/\1+\2/p' <<<"$out")
  awk -v b="$bytes" -v m="${median:-nan}" -v x="$xruns" 'BEGIN {
    block = b / 192; floor = 2 * block;
    printf "%8d %9.2f %9.2f ms %9.2f ms %10.2f blocks %8s\n", b, block, m, floor, (m - floor) / block, x }'
done
# Pass-through: a reverb smears the probe's one-sample click below its detection threshold.
echo "(pass-through; round trip = capture -> engine -> playback through a loop with no delay of its own)"
echo

# The same through a plug-in that passes the click (the test tree's gain fixture at unity), in
# tavictl's process and in a process of its own: what isolation adds to the delay, if anything.
gain="$BUILD/tests/fixtures/vst/gain.so"
if [ -f "$gain" ]; then
  printf "%8s %9s %18s %18s %8s\n" "bytes" "block ms" "in-process" "own process" "ratio"
  for bytes in 480 960 1920; do
    inside=$("$BUILD/bin/tavictl" --in-process stream --input "Loop In" --output "Loop Out" --latency --plugin "$gain" \
      --buffer "$bytes" --seconds 3 | sed -n 's/.*median \([0-9.]*\) ms.*/\1/p')
    apart=$(stream --plugin "$gain" --buffer "$bytes" --seconds 3 | sed -n 's/.*median \([0-9.]*\) ms.*/\1/p')
    awk -v b="$bytes" -v i="${inside:-nan}" -v a="${apart:-nan}" 'BEGIN {
      printf "%8d %9.2f %15.2f ms %15.2f ms %8.2f\n", b, b / 192, i, a, (i > 0 ? a / i : 0) }'
  done
  echo "(round trip through the plug-in; isolation hands each block to the plug-in's process and back)"
  echo
fi

echo "Recovery after stalls (pass-through, 20 s, every CPU taken for 12 ms every 1.5 s, at the start of each"
echo "1.5 s or at a random moment of it):"
printf "%6s %7s %8s %26s %10s %9s %9s %8s %13s  %s\n" "bytes" "stalls" "floor" "round trip min/median/max" \
  "xruns" "restarts" "dropped" "trimmed" "longest high" "goal (median <= floor+1 block, max <= floor+2, high < 0.5 s)"
for run in 960:steady 480:steady 960:random; do
  bytes=${run%%:*} rhythm=${run#*:}
  random=()
  [ "$rhythm" = random ] && random=(--random)
  "$BUILD/bin/tavistall" --stall 12 --every 1500 --seconds 19 --delay 500 "${random[@]}" > "$dir/stall.txt" 2>&1 &
  stall_pid=$!
  out=$(stream --buffer "$bytes" --seconds 20)
  stalled=yes
  wait "$stall_pid" || stalled=no
  stall_pid=
  if [ "$stalled" = no ]; then cat "$dir/stall.txt"; fi
  trips=$(sed -n 's/.*median \([0-9.]*\) ms, min \([0-9.]*\), max \([0-9.]*\) over.*/\2 \1 \3/p' <<<"$out")
  xruns=$(sed -n 's/^xruns: input \([0-9]*\), output \([0-9]*\).*/\1+\2/p' <<<"$out")
  restarts=$(sed -n 's/.*restarts after a dropout: \([0-9]*\).*/\1/p' <<<"$out")
  trimmed=$(sed -n 's/.*trimmed to its depth: \([0-9]*\).*/\1/p' <<<"$out")
  dropped=$(sed -n 's/^blocks processed: [0-9]* (\([0-9]*\) dropped.*/\1/p' <<<"$out")
  longest=$(sed -n 's/.*the longest \([0-9.]*\) s.*/\1/p' <<<"$out")
  read -r min median max <<<"${trips:-nan nan nan}"
  awk -v b="$bytes" -v mode="$rhythm" -v lo="$min" -v m="$median" -v hi="$max" -v x="$xruns" -v r="$restarts" -v d="$dropped" \
      -v t="$trimmed" -v l="${longest:-nan}" -v s="$stalled" 'BEGIN {
    block = b / 192; floor = 2 * block;
    ok = (m <= floor + block + 0.01) && (hi <= floor + 2 * block + 0.01) && (l < 0.5);
    printf "%6d %7s %5.2f ms %6.2f / %6.2f / %6.2f ms %10s %9s %9s %8s %11.2f s  %s%s\n", b, mode, floor, lo, m, hi, x, r, d, t,
      l, ok ? "met" : "NOT met", s == "yes" ? "" : " (no stalls injected: tavistall needs root or an rtprio limit)" }'
done
echo "(dropped: blocks discarded by restarts or for want of a free render packet; trimmed: output frames dropped"
echo " to bring a late-started stream back to its depth; longest high: the longest spell above the run's best + 1 block)"
