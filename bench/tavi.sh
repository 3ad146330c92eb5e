#!/usr/bin/env bash
# Tavi's window: launch to a usable dialog with 8 plug-ins in Plugins/ (Kessa, Varnel, six Debian
# reverbs) and the installed LV2 plug-ins, warm, cold and after one bundle changed, beside a bare
# Qt dialog's launch; and Tavi's CPU while streaming with the dialog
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

# --- launch to a usable dialog, timed from exec: the shell notes the moment before it execs each
# program and each reports the wall-clock moment its window is shown. Tavi with its LV2 catalogue
# warm (cached), cold (a new user: no cache) and after one bundle changed, beside a bare Qt
# dialog with a tree and buttons.
# One bundle of our own in Plugins/ (a Debian one under another URI), touched before each run
# of the "one bundle changed" case: only its plug-in is read again.
for b in /usr/lib/lv2/ZamDelay.lv2 /usr/lib/x86_64-linux-gnu/lv2/ZamDelay.lv2; do
  [ -d "$b" ] || continue
  cp -r "$b" "$work/Plugins/Changed.lv2"
  sed -i 's#urn:zamaudio:ZamDelay#urn:tavi:bench:changed#g' "$work/Plugins/Changed.lv2/"*.ttl
  break
done
# $1: XDG_CACHE_HOME; $2..: the program and its arguments. Prints the ms from exec to the window
# shown, and for Tavi the fixed splash pause in it.
from_exec() {
  local cache=$1
  shift
  (cd "$work" && export XDG_CACHE_HOME="$cache" TAVI_REPORT_READY=exit && echo "exec ${EPOCHREALTIME/./}" &&
    exec "$@" 2>&1) | awk '
      $1 == "exec" { t0 = $2 / 1000 }
      /shown at/ { for (i = 1; i <= NF; ++i) if ($i == "at") shown = $(i + 1)
                   if (match($0, /of which [0-9]+ ms/)) pause = substr($0, RSTART + 9, RLENGTH - 12) + 0 }
      END { if (shown) printf "%d %d\n", shown - t0, pause }'
}
warm_cache=$work/cache-warm
# Filled by tavictl: every program of Tavi shares the one catalogue (Tavi itself may leave before its
# catalogue is complete).
(cd "$work" && XDG_CACHE_HOME="$warm_cache" "$BUILD/bin/tavictl" plugins --lv2 >/dev/null 2>&1)
lv2_count=$(grep -c '^plugin' "$warm_cache/tavi/lv2-catalog" || true)
: >"$work/bare.ms"
for c in warm cold changed; do : >"$work/$c.ms"; done
for i in $(seq "$runs"); do
  from_exec "$work/none" "$BUILD/bin/tavi_bare_dialog" >>"$work/bare.ms"
  from_exec "$warm_cache" "$BUILD/bin/tavi" >>"$work/warm.ms"
  rm -rf "$work/cache-cold"
  from_exec "$work/cache-cold" "$BUILD/bin/tavi" >>"$work/cold.ms"
  if [ -d "$work/Plugins/Changed.lv2" ]; then
    rm -rf "$work/cache-changed"
    cp -r "$warm_cache" "$work/cache-changed"
    touch -d "@$((1700000000 + i))" "$work/Plugins/Changed.lv2/manifest.ttl"
    from_exec "$work/cache-changed" "$BUILD/bin/tavi" >>"$work/changed.ms"
  fi
done
col() { awk -v c="$1" '{ print $c }' "$2" | median; }
bare=$(col 1 "$work/bare.ms")
warm=$(col 1 "$work/warm.ms")
pause=$(col 2 "$work/warm.ms")
cold=$(col 1 "$work/cold.ms")
echo "Launch to a usable dialog, from exec, median of $runs; $plugins VST 2 files in Plugins/, $lv2_count LV2 plug-ins:"
printf "  %-44s %6s ms\n" "bare Qt dialog (tree, buttons)" "$bare" "tavi, warm catalogue" "$warm" \
  "  of which the fixed splash pause" "$pause" "tavi, cold catalogue (a new user)" "$cold"
if [ -s "$work/changed.ms" ]; then
  changed=$(col 1 "$work/changed.ms")
  printf "  %-44s %6s ms\n" "tavi, one LV2 bundle changed" "$changed"
fi
awk -v w="$warm" -v p="$pause" -v b="$bare" -v c="$cold" -v g="${changed:-0}" 'BEGIN {
  printf "  cold / warm: %.2f (goal <= 1.5)", c / w
  if (g > 0) printf "; one bundle changed / warm: %.2f", g / w
  printf "\n  warm without the splash pause / bare dialog: %.2f (goal <= 2.5)\n", (w - p) / b }'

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
