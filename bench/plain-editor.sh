#!/usr/bin/env bash
# The plain editor (plug-ins without an editor of their own): reading every control once in
# Tavi's process, and from the plug-in's own process one request per control or all at once, as
# ratios; then the share of a core its readings take with nothing moving. Calf's reverb and
# multiband compressor (Gtk-only UIs, 12 and 50-odd controls) and MDA's delay.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
plugins=()
for uri in http://calf.sourceforge.net/plugins/Reverb http://calf.sourceforge.net/plugins/MultibandCompressor \
           http://drobilla.net/plugins/mda/Delay; do
  plugins+=("$uri")
done
"$BUILD/bin/plain_editor_bench" --seconds "${PLAIN_EDITOR_SECONDS:-5}" "${plugins[@]}" --benchmark_min_time=0.2
