#!/usr/bin/env bash
# Installs what is needed, builds, and runs the demonstration: the bundled voice sample
# rendered through a reverb plug-in, exactly as the live stream would process it.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release

plugin=""
for candidate in build/Plugins/Kessa.so build/Plugins/Varnel.so /usr/lib/lxvst/DragonflyHallReverb-vst.so; do
  if [ -f "$candidate" ]; then plugin=$candidate; break; fi
done
mkdir -p out
echo "Plug-ins found next to the programs:"
build/bin/tavictl plugins build/Plugins || true
echo
echo "Rendering samples/voice.wav through $plugin ..."
build/bin/tavictl render --plugin "$plugin" --tail 2 samples/voice.wav out/voice-reverb.wav
echo "Done: $(pwd)/out/voice-reverb.wav (play it with: aplay out/voice-reverb.wav)"
