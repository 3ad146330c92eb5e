#!/usr/bin/env bash
# Engine latency and dropouts: tavictl stream on the real-time paced ALSA loopback (the
# taviloop test PCM, no loop delay of its own), for block sizes from 480 to 12000 bytes.
# The floor is two blocks: one to capture, one queued for playback before it starts.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
loop="$BUILD/lib/libasound_module_pcm_taviloop.so"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/asound.conf" <<CONF
pcm_type.taviloop { lib "$loop" }
pcm.tavi_out { type taviloop loop "b" delay 0 }
pcm.tavi_in { type taviloop loop "b" }
CONF
export ALSA_CONFIG_PATH="$dir/asound.conf" TAVI_KS_DRIVERS=alsa TAVI_ALSA_PCMS="tavi_out=Loop Out;tavi_in=Loop In"
plugin_args=()
if [ -f "$BUILD/Plugins/Kessa.so" ]; then plugin_args=(--plugin "$BUILD/Plugins/Kessa.so"); fi

printf "%8s %9s %12s %12s %16s %8s\n" "bytes" "block ms" "round trip" "floor" "above floor" "xruns"
for bytes in 480 960 1920 4800 12000; do
  seconds=$(( bytes >= 4800 ? 6 : 3 ))
  out=$("$BUILD/bin/tavictl" stream --input "Loop In" --output "Loop Out" --latency --buffer "$bytes" --seconds "$seconds")
  median=$(sed -n 's/.*median \([0-9.]*\) ms.*/\1/p' <<<"$out")
  xruns=$(sed -n 's/^xruns: input \([0-9]*\), output \([0-9]*\)/\1+\2/p' <<<"$out")
  awk -v b="$bytes" -v m="${median:-nan}" -v x="$xruns" 'BEGIN {
    block = b / 192; floor = 2 * block;
    printf "%8d %9.2f %9.2f ms %9.2f ms %10.2f blocks %8s\n", b, block, m, floor, (m - floor) / block, x }'
done
echo "(pass-through; round trip = capture -> engine -> playback through a loop with no delay of its own)"
