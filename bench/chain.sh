#!/usr/bin/env bash
# A chain of three effects as Tavi streams it, each in a process of its own, against the same
# chain in Tavi's process, in one run: x42 autotune -> LSP compressor -> Kessa at 2.5 and 10 ms
# blocks.
#  1. Cost: blocks of noise handed over at a live stream's pace; what isolation adds per block and
#     per effect at the median, as a share of a 2.5 ms block (goal <= 5 % per effect).
#  2. Round trip with --latency, pass-through against the chain isolated and in process, on
#     simulated loopback devices (their loop delay set to two blocks, what the stream needs to
#     keep them fed) and on a private JACK server with the dummy driver (period = block, Tavi's
#     outputs connected to its inputs). The chain should add its plug-ins' reported delay, no more.
#     Kessa runs an insert program here: its dry path carries the probe's click, which a send
#     program (all reverb) smears below the probe's threshold.
#  3. A long run (CHAIN_BENCH_LONG_SECONDS, default 60) of a voice through simulated devices paced
#     in real time: dropped blocks, xruns, restarts and late blocks (goal 0), pass-through beside
#     the chain isolated and in process, so the machine's own share is seen.
#  4. Splicing while streaming the voice through autotune -> compressor: Kessa added at the end
#     and removed again every 500 ms (tavictl stream --splice-every) for CHAIN_BENCH_SPLICE_SECONDS
#     (default 20): dropped blocks (goal 0) and the worst block around a splice against the median.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
tavictl="$BUILD/bin/tavictl"
autotune=http://gareus.org/oss/lv2/fat1
compressor=http://lsp-plug.in/plugins/lv2/compressor_stereo
kessa="$BUILD/Plugins/Kessa.so"
for bundle in /usr/lib/lv2/fat1.lv2 /usr/lib/lv2/lsp-plugins.lv2 "$kessa"; do
  if [ ! -e "$bundle" ]; then echo "skipped (not installed): $bundle"; exit 0; fi
done
long=${CHAIN_BENCH_LONG_SECONDS:-60}
splice_seconds=${CHAIN_BENCH_SPLICE_SECONDS:-20}
dir=$(mktemp -d)
jd=
cleanup() {
  if [ -n "$jd" ]; then kill "$jd" 2>/dev/null; wait "$jd" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT

echo "1. Cost of isolation per block (noise, paced)"
for block in 120 480; do
  echo "--- blocks of $block frames ($(awk -v b=$block 'BEGIN { print b / 48 }') ms)"
  "$tavictl" bench --chain --paced --block "$block" --seconds "${CHAIN_BENCH_SECONDS:-20}" --rounds 4 \
    --plugin "$autotune" --plugin "$compressor" --plugin "$kessa"
done
echo

chain=(--plugin "$autotune" --plugin "$compressor" --plugin "$kessa" --program "Insert - Empty Room")
median() { sed -n 's/^round trip output.*median \([0-9.]*\) ms.*/\1/p' <<<"$1"; }
missed() { sed -n 's/^round trip output.* (\([0-9]*\) missed.*/\1/p' <<<"$1"; }
delay() { sed -n 's/^plug-in delay: \([0-9]*\) frames.*/\1/p' <<<"$1"; }
dropped() { sed -n 's/^blocks processed: [0-9]* (\([0-9]*\) dropped.*/\1/p' <<<"$1"; }
xruns() { sed -n 's/^xruns: input \([0-9]*\), output \([0-9]*\).*/\1+\2/p' <<<"$1"; }
restarts() { sed -n 's/^xruns: .*restarts after a dropout: \([0-9]*\).*/\1/p' <<<"$1"; }
late() { sed -n 's/^late: \([0-9]*\).*/\1/p' <<<"$1"; }
# One row of round trips: pass-through, chain isolated, chain in process, reported delay and what the
# chain adds beyond it. $1 devices, $2 bytes, $3.. the outputs of the three runs.
row() {
  local where=$1 bytes=$2 pass=$3 apart=$4 inside=$5
  awk -v w="$where" -v b="$bytes" -v p="$(median "$pass")" -v a="$(median "$apart")" -v i="$(median "$inside")" \
    -v d="$(delay "$apart")" -v m="$(missed "$apart")+$(missed "$inside")" 'BEGIN {
    dm = d * 1000 / 48000
    printf "%-10s %8.2f %12.2f %12.2f %12.2f %10.2f %14.2f %14.2f %8s\n", w, b / 192, p, a, i, dm, a - p - dm, i - p - dm, m }'
}

echo "2. Round trip (ms; click probe), pass-through against the chain"
printf "%-10s %8s %12s %12s %12s %10s %14s %14s %8s\n" "devices" "block" "pass" "isolated" "in process" \
  "delay" "iso-pass-dly" "in-pass-dly" "missed"
export TAVI_KS_DRIVERS=sim
for bytes in 480 1920; do
  frames=$((bytes / 4))
  cat >"$dir/loop.txt" <<DEV
render name="Loop Out" sink=loopback loop=bench delay=$((2 * frames)) pace=realtime
capture name="Loop In" source=loopback loop=bench pace=realtime
DEV
  sim=(env TAVI_SIM_DEVICES="$dir/loop.txt")
  args=(stream --input "Simulated Loop In" --output "Simulated Loop Out" --latency --buffer "$bytes" --seconds 5)
  pass=$("${sim[@]}" "$tavictl" "${args[@]}")
  apart=$("${sim[@]}" "$tavictl" "${args[@]}" "${chain[@]}")
  inside=$("${sim[@]}" "$tavictl" --in-process "${args[@]}" "${chain[@]}")
  row simulated "$bytes" "$pass" "$apart" "$inside"
done
unset TAVI_KS_DRIVERS
if command -v jackd >/dev/null && command -v jack_connect >/dev/null && command -v jack_lsp >/dev/null; then
  export JACK_DEFAULT_SERVER="tavi-chain-bench-$$" JACK_NO_START_SERVER=1
  # Real-time as a user's server runs, where this user may; else as the tests run it.
  rt=--no-realtime
  chrt -f 10 true 2>/dev/null && rt=-R
  jack_stream() { # $1 bytes, the rest tavictl's options before and after "stream"
    local bytes=$1 pre=() t
    shift
    [ "${1:-}" = --in-process ] && pre=(--in-process) && shift
    "$tavictl" "${pre[@]}" stream --input "system (JACK)" --output "system (JACK)" --latency --buffer "$bytes" \
      --seconds 5 "$@" >"$dir/jack.txt" 2>&1 &
    t=$!
    for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "Tavi input:in_2" && break; sleep 0.1; done
    jack_connect "Tavi output:out_1" "Tavi input:in_1" >/dev/null 2>&1 || true
    jack_connect "Tavi output:out_2" "Tavi input:in_2" >/dev/null 2>&1 || true
    wait "$t" || true
    cat "$dir/jack.txt"
  }
  jack_up() { # a server at $1 frames a period with the options after it; false when it did not come up
    local frames=$1
    shift
    jackd "$@" -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$frames" -C 2 -P 2 >"$dir/jackd.log" 2>&1 &
    jd=$!
    for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && return 0; kill -0 "$jd" 2>/dev/null || break; sleep 0.1; done
    kill "$jd" 2>/dev/null || true
    wait "$jd" 2>/dev/null || true
    jd=
    return 1
  }
  for bytes in 480 1920; do
    if ! jack_up $((bytes / 4)) "$rt"; then
      if [ "$rt" = -R ] && jack_up $((bytes / 4)) --no-realtime; then
        rt=--no-realtime
      else
        echo "JACK row at $bytes bytes skipped: the server did not start ($(tail -1 "$dir/jackd.log"))"
        continue
      fi
    fi
    pass=$(jack_stream "$bytes")
    apart=$(jack_stream "$bytes" "${chain[@]}")
    inside=$(jack_stream "$bytes" --in-process "${chain[@]}")
    row "JACK dummy" "$bytes" "$pass" "$apart" "$inside"
    kill "$jd" 2>/dev/null || true
    wait "$jd" 2>/dev/null || true
    jd=
  done
  unset JACK_DEFAULT_SERVER JACK_NO_START_SERVER
  echo "(JACK server $([ "$rt" = -R ] && echo real-time || echo "without real-time"), period = block)"
else
  echo "JACK rows skipped: jackd, jack_connect or jack_lsp is not installed"
fi
echo "(delay: the plug-ins' reported delay; iso-pass-dly, in-pass-dly: the chain's round trip less"
echo " pass-through's and that delay, isolated and in process: 0 when the chain adds only what it reports)"
echo

# The voice, repeated to outlast the longest run.
voice="$(dirname "$0")/../samples/voice.wav"
if ! command -v sox >/dev/null; then
  echo "3. and 4. skipped: sox is not installed (it lengthens the voice sample)"
  exit 0
fi
sox "$voice" -r 48000 -c 2 "$dir/voice.wav" repeat $(((long > splice_seconds ? long : splice_seconds) / 4 + 2))
cat >"$dir/voice.txt" <<DEV
capture name="Voice" source=wav file=$dir/voice.wav pace=realtime
render name="Speakers" sink=null pace=realtime
DEV
export TAVI_KS_DRIVERS=sim TAVI_SIM_DEVICES="$dir/voice.txt"
voice_stream() { "$tavictl" "$@" --input "Simulated Voice" --output "Simulated Speakers"; }
echo "3. A voice for $long s on simulated devices paced in real time"
printf "%8s %-20s %9s %8s %8s %9s %6s\n" "block" "effect" "blocks" "dropped" "xruns" "restarts" "late"
for bytes in 480 1920; do
  for mode in pass isolated inside; do
    case $mode in
      pass) out=$(voice_stream stream --buffer "$bytes" --seconds "$long"); what=pass-through ;;
      isolated) out=$(voice_stream stream --buffer "$bytes" --seconds "$long" "${chain[@]}"); what="chain, isolated" ;;
      inside) out=$(voice_stream --in-process stream --buffer "$bytes" --seconds "$long" "${chain[@]}"); what="chain, in process" ;;
    esac
    blocks=$(sed -n 's/^blocks processed: \([0-9]*\).*/\1/p' <<<"$out")
    printf "%6.2f ms %-20s %9s %8s %8s %9s %6s\n" "$(awk -v b="$bytes" 'BEGIN { print b / 192 }')" "$what" \
      "$blocks" "$(dropped "$out")" "$(xruns "$out")" "$(restarts "$out")" "$(late "$out")"
  done
done
echo "(late: blocks an effect was too late for and passed on dry, counted per effect; goal 0 everywhere)"
echo

echo "4. Kessa spliced in and out every 500 ms while the voice streams through autotune -> compressor ($splice_seconds s)"
for bytes in 480 1920; do
  for pre in "" --in-process; do
    out=$(voice_stream $pre stream --buffer "$bytes" --seconds "$splice_seconds" --plugin "$autotune" \
      --plugin "$compressor" --splice-every 500 "$kessa")
    echo "--- $(awk -v b="$bytes" 'BEGIN { print b / 192 }') ms blocks, $([ -n "$pre" ] && echo "in process" || echo isolated)"
    grep -E "^blocks processed|^xruns|^late|^splices|^block effect time" <<<"$out" | sed 's/^/  /'
  done
done
