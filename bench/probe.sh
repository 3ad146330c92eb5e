#!/usr/bin/env bash
# Reading the plug-in folder at start-up: every plug-in probed in child processes (a crash or
# hang cannot take Tavi down) against loading each in Tavi's own process, on Kessa, Varnel and
# six Debian reverbs. Medians of fresh runs; the ratio is the price of the protection.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
runs=${PROBE_BENCH_RUNS:-7}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/Plugins"
for plugin in "$BUILD/Plugins/Kessa.so" "$BUILD/Plugins/Varnel.so" \
              /usr/lib/lxvst/Dragonfly{EarlyReflections,HallReverb,PlateReverb,RoomReverb}-vst.so \
              /usr/lib/vst/MVerb-vst.so /usr/lib/vst/MaFreeverb-vst.so; do
  if [ -f "$plugin" ]; then cp "$plugin" "$dir/Plugins/"; fi
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
measure() { # mode -> "wall cpu" medians
  local out=$dir/$1.txt
  : > "$out"
  for _ in $(seq "$runs"); do "$BUILD/bin/probe_bench" "--$1" "$dir/Plugins" >> "$out" 2>/dev/null; done
  echo "$(awk '{ print $3 }' "$out" | median) $(awk '{ print $4 }' "$out" | median) $(head -1 "$out" | awk '{ print $2 "/" $1 }')"
}
read -r probe_wall probe_cpu probe_loaded <<< "$(measure probe)"
read -r local_wall local_cpu local_loaded <<< "$(measure in-process)"
echo "plug-ins loaded: $probe_loaded probed, $local_loaded in-process (median of $runs runs, $(nproc) cores)"
printf '%-34s %8s ms wall %8s ms CPU\n' "probed in child processes" "$probe_wall" "$probe_cpu"
printf '%-34s %8s ms wall %8s ms CPU\n' "loaded in the program's process" "$local_wall" "$local_cpu"
awk -v pw="$probe_wall" -v pc="$probe_cpu" -v lw="$local_wall" -v lc="$local_cpu" \
  'BEGIN { printf "ratio probed / in-process: %.2f wall, %.2f CPU\n", pw / lw, pc / lc }'
