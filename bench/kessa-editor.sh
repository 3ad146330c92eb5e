#!/usr/bin/env bash
# Kessa's editor against third-party VST 2 editors (Dragonfly Hall and Room, DPF), both shown on a
# private Xvfb: share of a core at 20 ms idle ticks (still, and with audio moving the
# meters and scope), time from effEditOpen to the first frame, and the off-screen cost of
# one tick. Ratios are relative to Kessa.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
PEERS=()
for p in /usr/lib/lxvst/DragonflyHallReverb-vst.so /usr/lib/lxvst/DragonflyRoomReverb-vst.so; do
  [ -f "$p" ] && PEERS+=("$p")
done
"$BUILD/bin/kessa_editor_bench" "$BUILD/Plugins/Kessa.so" "${PEERS[@]}" --seconds "${KESSA_EDITOR_SECONDS:-4}" \
  --benchmark_min_time=0.2
