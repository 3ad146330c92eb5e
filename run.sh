#!/usr/bin/env bash
# Installs what is needed, builds, and runs Tavi's main job headless: the voice goes from the
# input device through the Kessa reverb to the output device. Without a sound card the input
# is the bundled voice sample and the output a WAV file, on simulated devices. An offline
# render of the same sample comes first. With a display (DISPLAY set) it starts Tavi's window
# instead.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh run
# Only what this run needs, never the tests (they are ./test.sh's, which turns them back on in
# this tree): with a display everything
# Tavi's window uses (programs, plug-ins, module, skins); headless the command-line program,
# its helpers and Kessa.
if [ -n "${DISPLAY:-}" ]; then
  targets=(tavi_programs)
else
  targets=(tavictl tavi_probe tavi_plughost Kessa)
fi
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -- "${targets[@]}"

# With a display: Tavi's window, run from the build tree so that Plugins/, Skins/ and
# Config.ini sit beside bin/. Without a sound card it streams through simulated devices: the
# voice sample in, out/voice-live.wav out.
if [ -n "${DISPLAY:-}" ] && [ -x build/bin/tavi ]; then
  mkdir -p out
  if ! build/bin/tavictl devices | grep -q '\[alsa\]'; then
    cat > out/tavi-devices.txt <<DEV
capture name="Simulated Voice (samples/voice.wav)" source=wav file=$(pwd)/samples/voice.wav pace=realtime
render  name="Simulated Recorder (out/voice-live.wav)" sink=wav file=$(pwd)/out/voice-live.wav pace=realtime
DEV
    export TAVI_KS_DRIVERS=sim TAVI_SIM_DEVICES=$(pwd)/out/tavi-devices.txt
    echo "== Tavi on simulated devices (no sound card here): the voice sample in, out/voice-live.wav out =="
  fi
  cd build
  exec bin/tavi
fi

plugin=""
for candidate in build/Plugins/Kessa.so build/Plugins/Varnel.so /usr/lib/lxvst/DragonflyHallReverb-vst.so; do
  if [ -f "$candidate" ]; then plugin=$candidate; break; fi
done
tavictl=build/bin/tavictl
mkdir -p out

echo "== Plug-ins next to the programs =="
$tavictl plugins build/Plugins || true
echo
echo "== Offline: samples/voice.wav through $plugin =="
$tavictl render --plugin "$plugin" --tail 2 samples/voice.wav out/voice-reverb.wav
echo "Written: $(pwd)/out/voice-reverb.wav"
echo

seconds=${TAVI_DEMO_SECONDS:-8}
if $tavictl devices | grep -q '\[alsa\]'; then
  echo "== Live: microphone -> $plugin -> speakers for $seconds s (sing!) =="
  $tavictl devices
  $tavictl stream --plugin "$plugin" --volume 80 --seconds "$seconds"
else
  echo "== Live, simulated (no sound card here): voice sample -> $plugin -> out/voice-live.wav =="
  cat > out/demo-devices.txt <<DEV
capture name="Simulated Voice (samples/voice.wav)" source=wav file=$(pwd)/samples/voice.wav pace=realtime
render  name="Simulated Recorder (out/voice-live.wav)" sink=wav file=$(pwd)/out/voice-live.wav pace=realtime
DEV
  TAVI_KS_DRIVERS=sim TAVI_SIM_DEVICES=out/demo-devices.txt \
    $tavictl stream --plugin "$plugin" --buffer 960 --seconds "$seconds"
  echo "Written: $(pwd)/out/voice-live.wav (what the singer would have heard)"
fi
