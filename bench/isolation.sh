#!/usr/bin/env bash
# Plug-ins in a process of their own: the added cost per block against the same plug-in in
# Tavi's process, in one run (Kessa and Dragonfly Hall at 2.5 and 10 ms blocks), the blocks
# passed dry and the time from a crash to the effect being back, and the host process's memory.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
plugins=()
for plugin in "$BUILD/Plugins/Kessa.so" /usr/lib/lxvst/DragonflyHallReverb-vst.so; do
  if [ -f "$plugin" ]; then plugins+=("$plugin"); else echo "skipped (not installed): $plugin"; fi
done
"$BUILD/bin/isolation_bench" --seconds "${ISOLATION_BENCH_SECONDS:-10}" "${plugins[@]}"
