#!/usr/bin/env bash
# The host itself: throughput of the Debian reverbs through CVstHost, and the host's own
# per-block cost with a unity plug-in (conversion to and from the plug-in's float scale).
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
"$BUILD/bin/tavictl" bench \
  --plugin /usr/lib/lxvst/DragonflyHallReverb-vst.so \
  --plugin /usr/lib/vst/MVerb-vst.so \
  --plugin /usr/lib/vst/MaFreeverb-vst.so \
  --plugin "$BUILD/tests/fixtures/vst/gain.so" \
  --seconds 30
