#!/usr/bin/env bash
# Plug-ins in a process of their own: the added cost per block against the same plug-in in
# Tavi's process, in one run (Kessa and Dragonfly Hall at 2.5 and 10 ms blocks), the blocks
# passed dry and the time from a crash to the effect being back (median and p90, also for the
# test tree's gain fixture), the host process's memory; then both ways side by side under a
# competing real-time load (ISOLATION_BENCH_LONG_SECONDS, 300 by default).
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
plugins=()
for plugin in "$BUILD/Plugins/Kessa.so" /usr/lib/lxvst/DragonflyHallReverb-vst.so; do
  if [ -f "$plugin" ]; then plugins+=("$plugin"); else echo "skipped (not installed): $plugin"; fi
done
gain="$BUILD/tests/fixtures/vst/gain.so"
measured=("${plugins[@]}")
[ -f "$gain" ] && measured=("$gain" "${plugins[@]}")
"$BUILD/bin/isolation_bench" --seconds "${ISOLATION_BENCH_SECONDS:-10}" "${measured[@]}"

# Under a competing real-time load: the same plug-in streamed twice side by side on two ALSA
# loopbacks (the taviloop test PCM, as bench/engine.sh) at 2.5 ms blocks, in tavictl's process
# and in a process of its own, while tavistall takes every CPU at real-time priority for a few
# milliseconds at random moments. Dropouts of the in-process stream against the blocks the
# isolated one passed late or dry, and restarts of a plug-in that never failed (goal: 0).
long=${ISOLATION_BENCH_LONG_SECONDS:-300}
plugin=${plugins[0]:-}
loop="$BUILD/lib/libasound_module_pcm_taviloop.so"
if [ -z "$plugin" ] || [ ! -f "$loop" ]; then
  echo "competing load: skipped (no plug-in or no taviloop PCM)"
  exit 0
fi
dir=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"; }
trap cleanup EXIT
cat > "$dir/asound.conf" <<CONF
pcm_type.taviloop { lib "$loop" }
pcm.iso_a_out { type taviloop loop "iso_a" delay 0 }
pcm.iso_a_in { type taviloop loop "iso_a" }
pcm.iso_b_out { type taviloop loop "iso_b" delay 0 }
pcm.iso_b_in { type taviloop loop "iso_b" }
CONF
export ALSA_CONFIG_PATH="$dir/asound.conf" TAVI_KS_DRIVERS=alsa
export TAVI_ALSA_PCMS="iso_a_out=Loop A Out;iso_a_in=Loop A In;iso_b_out=Loop B Out;iso_b_in=Loop B In"
stall=${ISOLATION_BENCH_STALL_MS:-3}
"$BUILD/bin/tavistall" --stall "$stall" --every 250 --seconds "$long" --delay 500 --random > "$dir/stall.txt" 2>&1 &
pids+=($!)
"$BUILD/bin/tavictl" --in-process stream --input "Loop A In" --output "Loop A Out" --plugin "$plugin" --buffer 480 \
  --seconds "$long" > "$dir/inside.txt" 2>&1 &
pids+=($!)
"$BUILD/bin/tavictl" stream --input "Loop B In" --output "Loop B Out" --plugin "$plugin" --buffer 480 \
  --seconds "$long" > "$dir/apart.txt" 2>&1 &
pids+=($!)
stalled=yes
wait "${pids[1]}" "${pids[2]}" || true
wait "${pids[0]}" || stalled=no
pids=()
report() { # label, file
  local f=$2 xruns dropped late lost restarts
  xruns=$(sed -n 's/^xruns: input \([0-9]*\), output \([0-9]*\).*/\1+\2/p' "$f")
  dropped=$(sed -n 's/^blocks processed: [0-9]* (\([0-9]*\) dropped.*/\1/p' "$f")
  late=$(sed -n 's/.*late for \([0-9]*\) block.*/\1/p' "$f")
  lost=$(sed -n 's/.*failed in \([0-9]*\) block.*/\1/p' "$f")
  restarts=$(grep -c "was restarted" "$f" || true)
  printf "%-14s %10s %9s %12s %12s %9s\n" "$1" "${xruns:-?}" "${dropped:-?}" "${late:-0}" "${lost:-0}" "$restarts"
}
echo "Competing real-time load: $(basename "$plugin") at 2.5 ms blocks for $long s, in process and isolated side by side,"
echo "every CPU taken at real-time priority for $stall ms at a random moment of every 250 ms"
[ "$stalled" = yes ] || { cat "$dir/stall.txt"; echo "(no stalls injected: tavistall needs root or an rtprio limit)"; }
printf "%-14s %10s %9s %12s %12s %9s\n" "" "xruns" "dropped" "late (dry)" "failed (dry)" "restarts"
report "in process" "$dir/inside.txt"
report "isolated" "$dir/apart.txt"
echo "(goal: isolated late + failed blocks <= 2 x the in-process stream's xruns + dropped; restarts 0)"
