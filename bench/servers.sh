#!/usr/bin/env bash
# Tavi on sound servers, each started privately here: a PipeWire server (its own D-Bus session
# bus and runtime folder, a null sink whose monitor feeds a null source) and a JACK server with
# the dummy backend (Tavi's output ports connected to its input ports).
#  1. Round trip with --latency at 2.5, 5 and 10 ms blocks, beside jack_iodelay's measure of the
#     same server's loop in the same run (on PipeWire through PipeWire's JACK library): the
#     ratio says what Tavi adds over a plain pass-through of the loop.
#  2. Recovery after stalls on each server: tavistall takes every CPU for 12 ms every 1.5 s (needs
#     root or an rtprio limit); the round trip must come back to its best.
#  3. CPU time of the stream's threads per second of audio, on each server against the ALSA
#     driver on the paced loopback PCM at 5 ms blocks, and the two servers side by side at 2.5 ms.
#  4. PipeWire's virtual microphone: what recorders take from it against the output's samples
#     (the offset, and whether it stays fixed), and 60 s at 5 ms blocks with it off and on (the
#     output's xruns, the CPU).
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
tavictl="$BUILD/bin/tavictl"
dir=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

median() { sed -n 's/.*median \([0-9.]*\) ms.*/\1/p' <<<"$1"; }
xruns() { sed -n 's/^xruns: input \([0-9]*\), output \([0-9]*\).*/\1+\2/p' <<<"$1"; }
period() { sed -n 's/^device period: input \([0-9]*\) frames.*/\1/p' <<<"$1"; }
added() { sed -n 's/^delay added to fit the block .*: \([0-9]*\) frames.*/\1/p' <<<"$1"; }
# jack_iodelay prints its measure every half second; the last full line counts.
iodelay() {
  timeout 4 stdbuf -oL "$@" 2>/dev/null | sed -n 's/^ *\([0-9.]*\) frames *\([0-9.]*\) ms total roundtrip latency.*/\2/p' | tail -1
}
# One row of a round-trip table: bytes, tavictl's output, jack_iodelay's ms. A run that measured
# nothing says why (tavictl's last line) instead of printing zeros.
row() {
  if [ -z "$(median "$2")" ]; then
    printf "%8d %9.2f  no round trip measured: %s\n" "$1" "$(awk -v b="$1" 'BEGIN { print b / 192 }')" \
      "$(grep -v '^$' <<<"$2" | tail -1)"
    return
  fi
  awk -v b="$1" -v m="$(median "$2")" -v p="${3:-nan}" -v q="$(period "$2")" -v a="$(added "$2")" -v x="$(xruns "$2")" 'BEGIN {
    printf "%8d %9.2f %8s %8s %9.2f ms %19.2f ms %8.2f %8s\n", b, b / 192, q, a, m, p, (p > 0 ? m / p : 0), x }'
}
# User + system CPU seconds of a process (all its threads) from /proc.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"; }
# The CPU seconds of the stream started last ($t, 10 s long) over its first 9.5 s.
cpu_of_stream() { sleep 9.5; cpu_of "$t"; }

# ---- PipeWire -------------------------------------------------------------------------
pw_ok=yes
for p in dbus-daemon pipewire wireplumber pw-cli pw-link pw-jack jack_iodelay; do
  command -v "$p" >/dev/null || { echo "PipeWire part skipped: $p is not installed"; pw_ok=no; }
done
if [ "$pw_ok" = yes ]; then
  mkdir -m 700 "$dir/run" && mkdir -p "$dir/home"
  export XDG_RUNTIME_DIR="$dir/run" PIPEWIRE_RUNTIME_DIR="$dir/run" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/bus"
  HOME="$dir/home" dbus-daemon --config-file=/usr/share/dbus-1/session.conf --address="$DBUS_SESSION_BUS_ADDRESS" \
    --nofork --nopidfile >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -S "$dir/run/bus" ] && break; sleep 0.1; done
  HOME="$dir/home" pipewire >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -S "$dir/run/pipewire-0" ] && break; sleep 0.1; done
  HOME="$dir/home" XDG_STATE_HOME="$dir/home/state" wireplumber >/dev/null 2>&1 &
  pids+=($!)
  node="factory.name=support.null-audio-sink object.linger=true audio.position=[FL FR] audio.rate=48000"
  pw-cli create-node adapter "{ $node node.name=karaoke-sink node.description=\"Karaoke Sink\" media.class=Audio/Sink }" >/dev/null
  pw-cli create-node adapter "{ $node node.name=karaoke-mic node.description=\"Karaoke Mic\" media.class=Audio/Source/Virtual }" >/dev/null
  for _ in $(seq 50); do
    pw-link karaoke-sink:monitor_FL karaoke-mic:input_FL >/dev/null 2>&1 || true
    pw-link karaoke-sink:monitor_FR karaoke-mic:input_FR >/dev/null 2>&1 || true
    pw-link -l 2>/dev/null | grep -q "karaoke-mic:input_FR" && break
    sleep 0.1
  done
  echo "PipeWire $(pipewire --version | sed -n 's/.*libpipewire \([0-9.]*\).*/\1/p' | head -1): round trip through the sink's monitor into the source"
  printf "%8s %9s %8s %8s %12s %22s %8s %8s\n" "bytes" "block ms" "period" "added" "Tavi" "jack_iodelay (same loop)" "ratio" "xruns"
  for bytes in 480 960 1920; do
    frames=$((bytes / 4))
    out=$("$tavictl" stream --input "Karaoke Mic" --output "Karaoke Sink" --latency --buffer "$bytes" --seconds 4 2>&1) || true
    # The pass-through at the same period: jack_iodelay with the server's quantum forced to Tavi's.
    pw-metadata -n settings 0 clock.force-quantum "$(period "$out")" >/dev/null
    PIPEWIRE_LATENCY="$frames/48000" pw-jack stdbuf -oL jack_iodelay >"$dir/iodelay.txt" 2>/dev/null &
    io=$!
    for _ in $(seq 30); do pw-jack jack_lsp 2>/dev/null | grep -q "jack_delay:out" && break; sleep 0.1; done
    pw-jack jack_connect jack_delay:out "Karaoke Sink:playback_FL" >/dev/null 2>&1 || true
    pw-jack jack_connect "Karaoke Mic:capture_FL" jack_delay:in >/dev/null 2>&1 || true
    sleep 3
    kill "$io" 2>/dev/null; wait "$io" 2>/dev/null || true
    pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null
    peer=$(sed -n 's/^ *[0-9.]* frames *\([0-9.]*\) ms total roundtrip latency.*/\1/p' "$dir/iodelay.txt" | tail -1)
    row "$bytes" "$out" "$peer"
  done
  echo "(period: the server's, in frames, a power of two at or below the block; added: the silence Tavi plays"
  echo " ahead to fit its block to that period; jack_iodelay runs a pass-through of the same loop at that period)"
  echo
  if "$BUILD/bin/tavistall" --stall 1 --every 1000 --seconds 0.1 >/dev/null 2>&1; then
    echo "PipeWire recovery after stalls (pass-through, 20 s, every CPU taken for 12 ms every 1.5 s):"
    for bytes in 480 960; do
      "$BUILD/bin/tavistall" --stall 12 --every 1500 --seconds 19 --delay 500 >/dev/null 2>&1 &
      st=$!
      out=$("$tavictl" stream --input "Karaoke Mic" --output "Karaoke Sink" --latency --buffer "$bytes" --seconds 20)
      wait "$st" || true
      grep -E "^round trip output|^round trip at|^above min|^xruns" <<<"$out" | sed "s/^/  $bytes bytes: /"
    done
  else
    echo "PipeWire recovery after stalls: skipped (tavistall needs root or an rtprio limit here)"
  fi
  echo
  # CPU of the whole tavictl process (its stream thread, the pins' threads) per second of streaming.
  "$tavictl" stream --input "Karaoke Mic" --output "Karaoke Sink" --buffer 960 --seconds 10 >"$dir/cpu.txt" 2>&1 &
  t=$!
  pw_cpu=$(cpu_of_stream)
  wait "$t"
  echo "PipeWire CPU at 5 ms blocks: ${pw_cpu} s of CPU for 9.5 s streamed (xruns $(xruns "$(cat "$dir/cpu.txt")"))"
  # At 2.5 ms (120 frames) the server's period is 64 frames, a power of two: more cycles than JACK's 120.
  "$tavictl" stream --input "Karaoke Mic" --output "Karaoke Sink" --buffer 480 --seconds 10 >"$dir/cpu.txt" 2>&1 &
  t=$!
  pw_cpu_fast=$(cpu_of_stream)
  wait "$t"
  echo "PipeWire CPU at 2.5 ms blocks: ${pw_cpu_fast} s of CPU for 9.5 s streamed (xruns $(xruns "$(cat "$dir/cpu.txt")"))"
  echo
  # The virtual microphone against the output. Tavi passes noise through (a voice node fed by
  # pw-play) to the sink; one recorder takes the microphone and the sink's monitor in the same
  # graph cycles (their offset is the microphone's delay against the output), another records
  # the microphone by its node name as any program would.
  if command -v python3 >/dev/null; then
    pw-cli create-node adapter "{ $node node.name=bench-voice node.description=\"Bench Voice\" media.class=Audio/Source/Virtual }" >/dev/null
    python3 -c 'import random, struct, wave
w = wave.open("'"$dir"'/noise.wav", "wb"); w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
w.writeframes(b"".join(struct.pack("<hh", random.randint(-9000, 9000), random.randint(-9000, 9000)) for _ in range(48000 * 12)))'
    pw-play -P '{ node.name=bench-play node.autoconnect=false }' "$dir/noise.wav" &
    pl=$!
    for _ in $(seq 50); do pw-link -o 2>/dev/null | grep -q "bench-play:output_FR" && break; sleep 0.1; done
    for p in FL FR; do pw-link "bench-play:output_$p" "bench-voice:input_$p" >/dev/null 2>&1 || true; done
    "$tavictl" stream --input "Bench Voice" --output "Karaoke Sink" --buffer 960 --seconds 9 --virtual-mic >"$dir/tavi.txt" 2>&1 &
    t=$!
    for _ in $(seq 50); do pw-link -o 2>/dev/null | grep -q "tavi-mic:capture_FR" && break; sleep 0.1; done
    pw-record --target 0 -P '{ node.name=bench-aligned }' --channels 4 --channel-map FL,FR,RL,RR --format s16 "$dir/aligned.wav" &
    ra=$!
    pw-record --target tavi-mic --channels 2 --format s16 "$dir/byname.wav" &
    rb=$!
    for _ in $(seq 50); do pw-link -i 2>/dev/null | grep -q "bench-aligned:input_RR" && break; sleep 0.1; done
    for p in FL FR; do pw-link "tavi-mic:capture_$p" "bench-aligned:input_$p" >/dev/null 2>&1 || true; done
    pw-link karaoke-sink:monitor_FL bench-aligned:input_RL >/dev/null 2>&1 || true
    pw-link karaoke-sink:monitor_FR bench-aligned:input_RR >/dev/null 2>&1 || true
    sleep 6
    kill -INT "$ra" "$rb" 2>/dev/null; wait "$ra" "$rb" 2>/dev/null || true
    wait "$t" || true
    kill "$pl" 2>/dev/null; wait "$pl" 2>/dev/null || true
    echo "PipeWire virtual microphone at 5 ms blocks (240 frames), 256-frame windows of noise every 0.1 s:"
    python3 "$(dirname "$0")/vmic_match.py" "$dir/aligned.wav" "$dir/byname.wav" 240 || echo "  (no recording to compare)"
    grep -E "^xruns" "$dir/tavi.txt" | sed "s/^/  during the recordings: /"
  else
    echo "PipeWire virtual microphone against the output: skipped (python3 compares the recordings)"
  fi
  echo
  # 60 s at 5 ms blocks with the virtual microphone off, then on: the output's xruns and the CPU
  # of the whole tavictl process (over its first 59.5 s).
  echo "PipeWire 60 s at 5 ms blocks, virtual microphone off and on:"
  printf "%12s %14s %12s\n" "microphone" "output xruns" "CPU s"
  for mic in off on; do
    "$tavictl" stream --input "Karaoke Mic" --output "Karaoke Sink" --buffer 960 --seconds 60 \
      $([ "$mic" = on ] && echo --virtual-mic) >"$dir/tavi.txt" 2>&1 &
    t=$!
    sleep 59.5
    cpu=$(cpu_of "$t")
    wait "$t" || true
    printf "%12s %14s %12s\n" "$mic" "$(sed -n 's/^xruns: input [0-9]*, output \([0-9]*\).*/\1/p' "$dir/tavi.txt")" "$cpu"
    eval "mic_cpu_$mic=$cpu"
  done
  awk -v a="$mic_cpu_on" -v b="$mic_cpu_off" 'BEGIN { printf "CPU ratio microphone on / off: %.2f\n", (b > 0 ? a / b : 0) }'
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
  unset XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
  echo
fi

# ---- JACK -----------------------------------------------------------------------------
if command -v jackd >/dev/null && command -v jack_iodelay >/dev/null; then
  export JACK_DEFAULT_SERVER="tavi-bench-$$" JACK_NO_START_SERVER=1
  # Tavi looped through its own ports: $1 seconds, output to $2, blocks of $3 bytes (960: 5 ms).
  jack_loop() {
    "$tavictl" stream --input "system (JACK)" --output "system (JACK)" --latency --buffer "${3:-960}" --seconds "$1" >"$2" 2>&1 &
    t=$!
    for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q "Tavi input:in_2" && break; sleep 0.1; done
    jack_connect "Tavi output:out_1" "Tavi input:in_1" >/dev/null 2>&1 || true
    jack_connect "Tavi output:out_2" "Tavi input:in_2" >/dev/null 2>&1 || true
  }
  echo "JACK (dummy backend, 48 kHz): Tavi's output ports connected to its input ports"
  printf "%8s %9s %8s %8s %12s %22s %8s %8s\n" "bytes" "block ms" "period" "added" "Tavi" "jack_iodelay (same loop)" "ratio" "xruns"
  for bytes in 480 960 1920; do
    frames=$((bytes / 4))
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$frames" -C 2 -P 2 >/dev/null 2>&1 &
    jd=$!
    for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
    # A loop connected late (a busy machine) may leave a short run without a click back: once more.
    for _ in 1 2; do
      jack_loop 4 "$dir/tavi.txt" "$bytes"
      wait "$t" || true
      out=$(cat "$dir/tavi.txt")
      [ -n "$(median "$out")" ] && break
    done
    stdbuf -oL jack_iodelay >"$dir/iodelay.txt" 2>/dev/null &
    io=$!
    for _ in $(seq 30); do jack_lsp 2>/dev/null | grep -q "jack_delay:out" && break; sleep 0.1; done
    jack_connect jack_delay:out jack_delay:in >/dev/null 2>&1 || true
    sleep 2
    kill "$io" 2>/dev/null; wait "$io" 2>/dev/null || true
    peer=$(sed -n 's/^ *[0-9.]* frames *\([0-9.]*\) ms total roundtrip latency.*/\1/p' "$dir/iodelay.txt" | tail -1)
    row "$bytes" "$out" "$peer"
    kill "$jd" 2>/dev/null; wait "$jd" 2>/dev/null || true
  done
  echo "(JACK's period set to the block; jack_iodelay's loop is a direct connection of its own ports)"
  echo
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 240 -C 2 -P 2 >/dev/null 2>&1 &
  jd=$!
  for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
  if "$BUILD/bin/tavistall" --stall 1 --every 1000 --seconds 0.1 >/dev/null 2>&1; then
    echo "JACK recovery after stalls (pass-through at 5 ms, 20 s, every CPU taken for 12 ms every 1.5 s):"
    "$BUILD/bin/tavistall" --stall 12 --every 1500 --seconds 19 --delay 500 >/dev/null 2>&1 &
    st=$!
    jack_loop 20 "$dir/tavi.txt"
    wait "$t" || true
    wait "$st" || true
    grep -E "^round trip output|^round trip at|^above min|^xruns" "$dir/tavi.txt" | sed "s/^/  960 bytes: /"
  else
    echo "JACK recovery after stalls: skipped (tavistall needs root or an rtprio limit here)"
  fi
  echo
  jack_loop 10 "$dir/cpu.txt"
  jack_cpu=$(cpu_of_stream)
  wait "$t" || true
  echo "JACK CPU at 5 ms blocks: ${jack_cpu} s of CPU for 9.5 s streamed (xruns $(xruns "$(cat "$dir/cpu.txt")"))"
  kill "$jd" 2>/dev/null; wait "$jd" 2>/dev/null || true
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 120 -C 2 -P 2 >/dev/null 2>&1 &
  jd=$!
  for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
  jack_loop 10 "$dir/cpu.txt" 480
  jack_cpu_fast=$(cpu_of_stream)
  wait "$t" || true
  echo "JACK CPU at 2.5 ms blocks: ${jack_cpu_fast} s of CPU for 9.5 s streamed (xruns $(xruns "$(cat "$dir/cpu.txt")"))"
  kill "$jd" 2>/dev/null; wait "$jd" 2>/dev/null || true
  echo
fi

# ---- ALSA, for the CPU comparison -------------------------------------------------------
loop="$BUILD/lib/libasound_module_pcm_taviloop.so"
cat > "$dir/asound.conf" <<CONF
pcm_type.taviloop { lib "$loop" }
pcm.tavi_out { type taviloop loop "b" delay 0 }
pcm.tavi_in { type taviloop loop "b" }
CONF
ALSA_CONFIG_PATH="$dir/asound.conf" TAVI_KS_DRIVERS=alsa TAVI_ALSA_PCMS="tavi_out=Loop Out;tavi_in=Loop In" \
  "$tavictl" stream --input "Loop In" --output "Loop Out" --buffer 960 --seconds 10 >/dev/null &
t=$!
alsa_cpu=$(cpu_of_stream)
wait "$t"
echo "ALSA (paced loopback PCM) CPU at 5 ms blocks: ${alsa_cpu} s of CPU for 9.5 s streamed"
if [ -n "${pw_cpu:-}" ]; then
  awk -v p="$pw_cpu" -v a="$alsa_cpu" 'BEGIN { printf "CPU ratio PipeWire / ALSA: %.2f\n", (a > 0 ? p / a : 0) }'
fi
if [ -n "${jack_cpu:-}" ]; then
  awk -v j="$jack_cpu" -v a="$alsa_cpu" 'BEGIN { printf "CPU ratio JACK / ALSA: %.2f\n", (a > 0 ? j / a : 0) }'
fi
if [ -n "${pw_cpu:-}" ] && [ -n "${jack_cpu:-}" ]; then
  awk -v p="$pw_cpu" -v j="$jack_cpu" -v pf="$pw_cpu_fast" -v jf="$jack_cpu_fast" 'BEGIN {
    printf "CPU ratio PipeWire / JACK: %.2f at 5 ms blocks, %.2f at 2.5 ms\n", (j > 0 ? p / j : 0), (jf > 0 ? pf / jf : 0) }'
fi
