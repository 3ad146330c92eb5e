#!/usr/bin/env bash
# Tavi's window: launch to dialog ready with 8 plug-ins in Plugins/ (Kessa, Varnel, six Debian
# reverbs), beside a bare Qt dialog's launch; and Tavi's CPU while streaming with the dialog
# open and no editor, pass-through and through Kessa, beside the headless stream (tavictl)
# doing the same: the difference is what the window costs.
# Runs on its own Xvfb (a display of :110-:119) and simulated devices.
set -euo pipefail
: "${BUILD:?run through ./bench.sh}"
runs=${TAVI_BENCH_RUNS:-5}
seconds=${TAVI_BENCH_SECONDS:-10}
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 0; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../scripts/xvfb.sh"
start_xvfb 110 119 1280x900x24 /dev/null || { echo "skipped: no free X display in :110-:119"; exit 0; }
pids+=("$XVFB_PID")
display=$XVFB_DISPLAY
export DISPLAY=$display QT_QPA_PLATFORM=xcb

mkdir -p "$work/Plugins"
cp "$BUILD/Plugins/Kessa.so" "$BUILD/Plugins/Varnel.so" "$work/Plugins/"
for f in /usr/lib/lxvst/Dragonfly{Hall,Room,Plate}Reverb-vst.so /usr/lib/lxvst/DragonflyEarlyReflections-vst.so \
         /usr/lib/vst/MVerb-vst.so /usr/lib/vst/MaFreeverb-vst.so; do
  [ -f "$f" ] && cp "$f" "$work/Plugins/"
done
plugins=$(ls "$work/Plugins" | wc -l)
cat >"$work/devices.txt" <<DEV
capture name="Simulated Microphone" source=tone freq=440 amp=8000 pace=realtime
render name="Simulated Speakers" sink=null pace=realtime
DEV
export TAVI_KS_DRIVERS=sim TAVI_SIM_DEVICES="$work/devices.txt"

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# --- launch to ready, each program on its own clock (from the start of its main)
: >"$work/tavi.ms"
: >"$work/bare.ms"
for _ in $(seq "$runs"); do
  (cd "$work" && TAVI_REPORT_READY=exit "$BUILD/bin/tavi" 2>&1) |
    sed -n 's/.*ready \([0-9]*\) ms after launch, of which \([0-9]*\) ms.*/\1 \2/p' >>"$work/tavi.ms"
  "$BUILD/bin/tavi_bare_dialog" 2>&1 | sed -n 's/.*ready \([0-9]*\) ms.*/\1/p' >>"$work/bare.ms"
done
tavi_total=$(awk '{ print $1 }' "$work/tavi.ms" | median)
tavi_pause=$(awk '{ print $2 }' "$work/tavi.ms" | median)
tavi_rest=$(awk '{ print $1 - $2 }' "$work/tavi.ms" | median)
bare=$(median <"$work/bare.ms")
echo "Launch to dialog ready, median of $runs, $plugins plug-ins in Plugins/:"
printf "  %-34s %6s ms\n" "tavi, everything" "$tavi_total" "tavi, fixed splash pause" "$tavi_pause" \
  "tavi, everything else" "$tavi_rest" "bare Qt dialog" "$bare"
awk -v t="$tavi_rest" -v b="$bare" 'BEGIN { printf "  tavi (without the pause) / bare dialog: %.2f\n", t / b }'

# --- CPU while streaming: the dialog open, no editor; pass-through and through Kessa
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
# CPU of process $1 over $seconds s, in % of one core.
cpu_of() {
  local t0 t1
  t0=$(ticks "$1")
  sleep "$seconds"
  t1=$(ticks "$1")
  awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * (b - a) / hz / s }'
}
on() { awk -v id="$1" -v f="$2" '$1 == "control" && $2 == id && $7 == f { ok = 1 } END { exit !ok }' "$map"; }
tavi_cpu() { # $1: UseVst
  printf '[Control]\nUseVst=%s\nBufferSize=3\n[Plugins]\nVst=Kessa\n' "$1" >"$work/Config.ini"
  rm -f "$map"
  (cd "$work" && exec env TAVI_CONTROL_MAP="$map" "$BUILD/bin/tavi" >/dev/null 2>&1) &
  local pid=$!
  for _ in $(seq 150); do on 1008 1 2>/dev/null && break; sleep 0.2; done
  read -r _ _ x y w h _ <<<"$(awk '$1 == "control" && $2 == 1008' "$map")"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  for _ in $(seq 50); do on 1009 1 && break; sleep 0.2; done
  on 1009 1 || { echo "Tavi did not start streaming" >&2; kill $pid; return 1; }
  sleep 1
  cpu_of $pid
  kill $pid
  wait $pid 2>/dev/null || true
}
tavictl_cpu() { # $@: plug-in arguments
  (cd "$work" && exec "$BUILD/bin/tavictl" stream "$@" --buffer 1920 --seconds $((seconds + 4)) >/dev/null 2>&1) &
  local pid=$!
  sleep 2
  cpu_of $pid
  wait $pid 2>/dev/null || true
}
map=$work/map.txt
tavi_through=$(tavi_cpu 0)
tavi_kessa=$(tavi_cpu 1)
ctl_through=$(tavictl_cpu)
ctl_kessa=$(tavictl_cpu --plugin Plugins/Kessa.so)
echo "CPU while streaming (10 ms blocks, simulated devices), over $seconds s each, % of one core:"
printf "  %-40s %8s %14s\n" "" "tavi" "tavictl stream"
printf "  %-40s %7s%% %13s%%\n" "pass-through" "$tavi_through" "$ctl_through" "through Kessa" "$tavi_kessa" "$ctl_kessa"
awk -v a="$tavi_through" -v b="$ctl_through" -v c="$tavi_kessa" -v d="$ctl_kessa" 'BEGIN {
  printf "  tavi / tavictl: pass-through %.2f, Kessa %.2f; the window itself: %.2f%% of a core\n",
    (b > 0 ? a / b : 0), (d > 0 ? c / d : 0), c - d }'
