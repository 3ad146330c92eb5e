#!/usr/bin/env bash
# Dropout soak (not part of CI): streams for SECONDS (default 600) at BYTES-byte blocks (480) through
# Kessa (the gain fixture when Kessa is absent) on the real-time paced ALSA loopback, with a
# CPU hog on every core, and reports xruns, the round trip and the memory footprint at start and end.
# Usage: scripts/soak.sh [SECONDS] [BUILD] [BYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=$(realpath "${2:-build}")
dir=$(mktemp -d)
hogs=()
cleanup() { for p in "${hogs[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"; }
trap cleanup EXIT
cat > "$dir/asound.conf" <<CONF
pcm_type.taviloop { lib "$build/lib/libasound_module_pcm_taviloop.so" }
pcm.tavi_out { type taviloop loop "soak" delay 0 }
pcm.tavi_in { type taviloop loop "soak" }
CONF
export ALSA_CONFIG_PATH="$dir/asound.conf" TAVI_KS_DRIVERS=alsa TAVI_ALSA_PCMS="tavi_out=Loop Out;tavi_in=Loop In"
plugin="$build/Plugins/Kessa.so"
# An insert program keeps the dry voice, so the round-trip probe's click comes back above its threshold.
program=(--program "Insert - Bathroom Natural")
[ -f "$plugin" ] || { plugin="$build/tests/fixtures/vst/gain.so"; program=(); }

for _ in $(seq "$(nproc)"); do (while :; do :; done) & hogs+=($!); done
"$build/bin/tavictl" stream --input "Loop In" --output "Loop Out" --plugin "$plugin" "${program[@]}" --buffer "${3:-480}" \
  --seconds "$seconds" --latency > "$dir/out.txt" &
pid=$!
sleep 5
rss_start=$(ps -o rss= -p "$pid" | tr -d ' ')
wait_left=$(( seconds > 10 ? seconds - 10 : 0 ))
sleep "$wait_left"
rss_end=$(ps -o rss= -p "$pid" 2>/dev/null | tr -d ' ' || echo "?")
wait "$pid"
cat "$dir/out.txt"
echo "memory (RSS): ${rss_start} KiB after 5 s, ${rss_end} KiB near the end"
