#!/usr/bin/env bash
# The LV2 host against the VST 2 host on the same DSP: Dragonfly Hall Reverb as a VST 2 plug-in
# through CVstHost and as an LV2 plug-in through CLv2Host, at their defaults, on the same noise.
# Host overhead ratio = LV2 time per frame / VST 2 time per frame (goal <= 1.05).
# Then the memory a listing of the installed LV2 plug-ins leaves behind.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
out=$("$BUILD/bin/tavictl" bench \
  --plugin /usr/lib/lxvst/DragonflyHallReverb-vst.so \
  --plugin https://github.com/michaelwillis/dragonfly-reverb \
  --seconds 60)
echo "$out"
# The bench's ratio column is throughput relative to the first (the VST 2 one).
awk 'NR == 3 { r = $(NF) } END { if (r > 0) printf "host overhead ratio (LV2 / VST 2 time per frame): %.3f  (goal <= 1.05)\n", 1 / r }' <<<"$out"

# What a listing of every installed LV2 plug-in leaves resident: read afresh (no cache) against
# taken from the cache, in tavictl, which lists them with Tavi's catalogue.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir "$home/none"
resident() {
  env -u XDG_CACHE_HOME HOME="$home" "$BUILD/bin/tavictl" plugins "$home/none" --lv2 --memory |
    sed -n 's/^resident after the listing: \([0-9]*\) KiB/\1/p'
}
afresh=$(resident)
cached=$(resident)
echo "resident after listing the installed LV2 plug-ins: afresh $((afresh / 1024)) MB, from the cache $((cached / 1024)) MB"
