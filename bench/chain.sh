#!/usr/bin/env bash
# A chain of three effects as Tavi streams it, each in a process of its own, against the same
# chain in Tavi's process, in one run: x42 autotune -> LSP compressor -> Kessa at 2.5 and 10 ms
# blocks of noise handed over at a live stream's pace. What isolation adds per block and per
# effect at the median, as a share of a 2.5 ms block (goal <= 5 % per effect).
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
autotune=http://gareus.org/oss/lv2/fat1
compressor=http://lsp-plug.in/plugins/lv2/compressor_stereo
kessa="$BUILD/Plugins/Kessa.so"
for bundle in /usr/lib/lv2/fat1.lv2 /usr/lib/lv2/lsp-plugins.lv2 "$kessa"; do
  if [ ! -e "$bundle" ]; then echo "skipped (not installed): $bundle"; exit 0; fi
done
for block in 120 480; do
  echo "--- blocks of $block frames ($(awk -v b=$block 'BEGIN { print b / 48 }') ms)"
  "$BUILD/bin/tavictl" bench --chain --paced --block "$block" --seconds "${CHAIN_BENCH_SECONDS:-20}" --rounds 4 \
    --plugin "$autotune" --plugin "$compressor" --plugin "$kessa"
done
