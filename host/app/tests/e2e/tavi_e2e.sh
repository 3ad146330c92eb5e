#!/usr/bin/env bash
# Tavi end to end, as a user would drive it: its own Xvfb (a display of :110-:119), a window
# manager and a tray host; Tavi in a temporary folder with Kessa, Varnel and Dragonfly Hall in
# Plugins/, streaming through simulated devices. Driven with xdotool, watched through the
# control map Tavi writes (TAVI_CONTROL_MAP) and through screenshots, which are checked and
# kept in the output folder.
# Every wait is on a state, with deadlines generous enough for a machine busy with a parallel
# build and test run (TAVI_E2E_PATIENCE scales them, default 4); a failure shows every helper's log.
#   tavi_e2e.sh BUILD_DIR [OUTPUT_DIR]
set -euo pipefail

build=$(cd "$1" && pwd)
shots=${2:-$build/host/app/tests/e2e-shots}
hall=/usr/lib/lxvst/DragonflyHallReverb-vst.so
# Dragonfly Hall 3.2 (Debian 12) asks for this editor rectangle.
hall_size="920x345"

for tool in Xvfb openbox trayer xdotool xwininfo xprop import convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh)"; exit 77; }
done
[ -f "$hall" ] || { echo "SKIP: $hall is not installed (scripts/install-deps.sh)"; exit 77; }
for f in bin/tavi bin/tavi_probe bin/tavi_plughost Plugins/Kessa.so Plugins/Varnel.so Skins/LightRed.smf; do
  [ -e "$build/$f" ] || { echo "FAIL: $build/$f has not been built"; exit 1; }
done

work=$(mktemp -d /tmp/tavi-e2e.XXXXXX)
mkdir -p "$shots" "$work/Plugins"
pids=()
tavi_pid=""
cleanup() {
  [ -n "$tavi_pid" ] && kill "$tavi_pid" 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  import -window root "$shots/failure.png" 2>/dev/null || true
  [ -f "$work/map.txt" ] && { echo "--- control map"; cat "$work/map.txt"; }
  for log in xvfb openbox trayer tavi; do
    [ -s "$work/$log.log" ] && { echo "--- $log output"; cat "$work/$log.log"; }
  done
  echo "--- processes"
  for pid in "${pids[@]}" $tavi_pid; do ps -o pid=,stat=,etime=,args= -p "$pid" || echo "$pid has ended"; done
  uptime
  exit 1
}
step() { echo "== $*"; }

# Up to TIMEOUT seconds (times the patience) for a shell condition to hold. A helper that has
# ended (-p PID) fails at once instead of being waited for.
patience=${TAVI_E2E_PATIENCE:-4}
wait_until() {
  local helper=""
  [ "$1" = -p ] && { helper=$2; shift 2; }
  local timeout=$1; shift
  local deadline=$((SECONDS + timeout * patience))
  until eval "$@"; do
    [ -z "$helper" ] || kill -0 "$helper" 2>/dev/null || fail "process $helper ended while waiting for: $*"
    [ $SECONDS -lt $deadline ] || fail "timed out after $((timeout * patience)) s waiting for: $*"
    sleep 0.2
  done
}

# --- the display: the first free one of :110-:119 that Xvfb really gets
source "$(dirname "$0")/../../../../scripts/xvfb.sh"
start_xvfb 110 119 1280x900x24 "$work/xvfb.log" || fail "no free X display in :110-:119"
pids+=("$XVFB_PID")
display=$XVFB_DISPLAY
export DISPLAY=$display
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# The window manager first (it announces itself on the root window), then the tray host.
wait_until -p "${pids[-1]}" 10 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'
trayer --edge top --align right --widthtype pixel --width 120 --height 28 >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_until -p "${pids[-1]}" 10 'xdotool search --class trayer >/dev/null 2>&1'
echo "display $DISPLAY"

# --- Tavi's folder
cp "$build/Plugins/Kessa.so" "$build/Plugins/Varnel.so" "$hall" "$work/Plugins/"
cp -r "$build/Skins" "$work/"
cat >"$work/devices.txt" <<DEV
capture name="Simulated Microphone" source=tone freq=440 amp=8000 pace=realtime
render name="Simulated Recorder" sink=wav file=$work/out.wav pace=realtime
DEV
map=$work/map.txt

start_tavi() {
  rm -f "$map"
  # LV2_PATH empty: the installed LV2 plug-ins (hundreds, by name among these) stay out of this run.
  (cd "$work" && exec env LV2_PATH= XDG_CACHE_HOME="$work/cache" TAVI_KS_DRIVERS=sim TAVI_SIM_DEVICES="$work/devices.txt" TAVI_CONTROL_MAP="$map" \
     "$build/bin/tavi" >>"$work/tavi.log" 2>&1) &
  tavi_pid=$!
  wait_until -p $tavi_pid 60 'grep -q "^item .* $hall_item$" "$map" 2>/dev/null'
}
# Tree paths: plug-ins sit in their groups' folders and show their own names.
own='VST插件列表/Tavi 音效'
hall_group='VST插件列表/其他' # Dragonfly's VST 2 build says no more than "an effect"
hall_item="$hall_group/Dragonfly Hall Reverb"

# Map lookups. control: ID X Y W H ENABLED VISIBLE CHECKED; item: IMAGE X Y W H PATH.
ctl() { awk -v id="$1" '$1 == "control" && $2 == id { print; exit }' "$map"; }
ctl_state() { ctl "$1" | awk '{ print $7 $8 $9 }'; } # enabled, visible, checked
item() {
  awk -v p="$1" '$1 == "item" { path = $7; for (i = 8; i <= NF; i++) path = path " " $i; if (path == p) { print; exit } }' "$map"
}
item_image() { item "$1" | awk '{ print $2 }'; }
window_field() { awk -v f="$1" '$1 == "window" { print $f }' "$map"; }
click_at() { xdotool mousemove "$1" "$2" click "${3:-1}"; sleep 0.3; }
click_ctl() {
  local _ id x y w h
  read -r _ id x y w h _ <<<"$(ctl "$1")"
  [ -n "${h:-}" ] || fail "control $1 is not in the map"
  click_at $((x + w / 2)) $((y + h / 2))
}
click_item() {
  local _ img x y w h
  read -r _ img x y w h _ <<<"$(item "$1")"
  [ "${w:-0}" -gt 0 ] || fail "tree item $1 is not shown"
  click_at $((x + 30)) $((y + h / 2))
}
# The map is rewritten every second: wait for the state a click should lead to.
expect_ctl() { wait_until 10 "[ \"\$(ctl_state $1)\" = $2 ]"; }
expect_image() { wait_until 10 "[ \"\$(item_image \"$1\")\" = $2 ]"; }
dialog_window() { xdotool search --onlyvisible --name '^Lumo Miravox VST Host 1.0$' 2>/dev/null | head -1; }
# The mean colour of a screenshot as "R G B" (0..255).
mean_rgb() { convert "$1" -resize 1x1\! -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:; }
shot_dialog() {
  local x y w h
  x=$(window_field 2) y=$(window_field 3) w=$(window_field 4) h=$(window_field 5)
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shots/$1"
}
running_state() { expect_ctl 1008 010; expect_ctl 1009 110; expect_ctl 1006 010; expect_ctl 1007 010; expect_ctl 1015 010; expect_ctl 1020 010; }
stopped_state() { expect_ctl 1008 110; expect_ctl 1009 010; expect_ctl 1006 110; expect_ctl 1007 110; expect_ctl 1015 110; expect_ctl 1021 010; }

step "start-up: three plug-ins listed, Kessa chosen on a program with the voice, pass-through"
start_tavi
[ "$(item_image "$own/Kessa")" = 3 ] || fail "Kessa is not the chosen plug-in at first start"
[ "$(item_image "$own/Kessa/音效列表/Insert - Natural Hall")" = 3 ] || fail "Kessa is not on Insert - Natural Hall"
for p in "$own/Kessa" "$own/Varnel" "$hall_item"; do
  [ -n "$(item_image "$p")" ] || fail "$p is not listed"
done
[ "$(ctl_state 1019)" = 111 ] || fail "pass-through is not checked at first start"
[ "$(ctl_state 1018)" = 110 ] || fail "the effect radio is not enabled with plug-ins listed"
stopped_state
shot_dialog 1-default.png
read -r r g b <<<"$(mean_rgb "$shots/1-default.png")"
[ $((r > g ? r - g : g - r)) -lt 25 ] || fail "the default look is not grey (mean $r $g $b)"
# The advert band (its page cannot be had here) shows the built-in page, not a blank band.
band=$(convert "$shots/1-default.png" -crop "$(window_field 4)x100+0+0" +repage -format %k info:)
[ "$band" -gt 8 ] || fail "the advert band is blank ($band colours)"

step "Dragonfly Hall in effect mode: Start, open its editor, close it, Stop"
click_item "$hall_group" # a click opens the folded group
wait_until 10 '[ "$(item "$hall_item" | awk "{ print \$4 }")" -gt 0 ]'
click_item "$hall_item"
expect_image "$hall_item" 3
click_ctl 1018
expect_ctl 1018 111
click_ctl 1008
running_state
expect_ctl 1021 110
# The plug-in loads while the stream runs; its settings open once it has.
wait_until 15 '! grep -q "^status 正在加载插件" "$map"'
click_ctl 1021
# Titled with the plug-in's name (and its delay, when it has one).
hall_title='^Dragonfly Hall Reverb( — .*)?$'
wait_until 15 'xdotool search --onlyvisible --name "$hall_title" >/dev/null 2>&1'
editor=$(xdotool search --onlyvisible --name "$hall_title" 2>/dev/null | head -1)
size=$(xwininfo -id "$editor" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[ "$size" = "$hall_size" ] || fail "editor client area $size, the plug-in asks for $hall_size"
# A few idle calls and the editor has painted.
editor_colours() { import -window "$editor" "$shots/2-editor.png" && convert "$shots/2-editor.png" -format %k info:; }
wait_until 5 '[ "$(editor_colours)" -gt 200 ]'
xdotool windowactivate --sync "$editor"
xdotool key alt+F4
wait_until 10 '! xdotool search --onlyvisible --name "$hall_title" >/dev/null 2>&1'
kill -0 $tavi_pid || fail "Tavi ended when the editor closed"

step "Dragonfly Hall's host process crashes with its editor open: Tavi stays and closes the empty window"
click_ctl 1021
wait_until 15 'xdotool search --onlyvisible --name "$hall_title" >/dev/null 2>&1'
plughost=$(pgrep -P "$tavi_pid" tavi_plughost | head -1)
[ -n "$plughost" ] || fail "the plug-in does not run in a host process of its own"
kill -KILL "$plughost"
wait_until 10 '! xdotool search --onlyvisible --name "$hall_title" >/dev/null 2>&1'
kill -0 $tavi_pid || fail "Tavi ended with the plug-in's process"
# Said once in the status line (never a box while singing), and it stays.
wait_until 10 'grep -q "^status 插件“Dragonfly Hall Reverb”出错（.*），已重新启动$" "$map"'
running_state
shot_dialog 2-restarted.png
click_ctl 1009
stopped_state
[ "$(stat -c %s "$work/out.wav")" -gt 44 ] || fail "nothing was streamed to the simulated recorder"

step "Varnel with its second program: Start and Stop"
click_item "$own/Varnel"
expect_image "$own/Varnel" 3
xdotool key Right # expand the chosen plug-in
wait_until 10 '[ "$(item "$own/Varnel/音效列表" | awk "{ print \$4 }")" -gt 0 ]'
click_item "$own/Varnel/音效列表"
xdotool key Right
program=$(awk -v g="$own/Varnel/音效列表/" '$1 == "item" { p = $7; for (i = 8; i <= NF; i++) p = p " " $i; if (index(p, g) == 1 && ++n == 2) { print p; exit } }' "$map")
[ -n "$program" ] || fail "Varnel lists no second program"
wait_until 10 '[ "$(item "$program" | awk "{ print \$4 }")" -gt 0 ]'
click_item "$program"
expect_image "$program" 3
click_ctl 1008
running_state
shot_dialog 3-running.png
click_ctl 1009
stopped_state

step "tray: a left click hides the dialog, another shows it"
# The icon: Tavi's window embedded in the tray host's panel (at the panel's top).
tray_icon() { xwininfo -root -tree | awk '/"Tavi": \("tavi" "Tavi"\)/ && $NF ~ /^\+[0-9]+\+[0-9]+$/ { print $(NF-1), $NF }' |
  while read -r size at; do
    w=${size%%x*} rest=${size#*x} h=${rest%%+*}
    IFS=+ read -r _ x y <<<"$at"
    [ "$w" -gt 8 ] && [ "$y" -lt 28 ] && echo "$((x + w / 2)) $((y + h / 2))" && break
  done; }
wait_until 20 '[ -n "$(tray_icon)" ]'
read -r tray_x tray_y <<<"$(tray_icon)"
click_at $tray_x $tray_y
wait_until 10 '[ "$(window_field 6)" = 0 ] && [ -z "$(dialog_window)" ]'
click_at $tray_x $tray_y
wait_until 10 '[ "$(window_field 6)" = 1 ] && [ -n "$(dialog_window)" ]'

step "tray menu: skin 红色光芒 (4)"
click_at $tray_x $tray_y 3
sleep 0.5
xdotool key Down Down Down Right # 显示, 隐藏, 皮肤 -> its first entry
sleep 0.3
xdotool key Down Down Down Return # 多彩生活, 科技时代, 绿色海洋, 红色光芒
wait_until 10 '[ "$(window_field 7)" = 4 ]'
sleep 1.2 # the next map comes after the repaint
shot_dialog 4-skin-lightred.png
read -r r g b <<<"$(mean_rgb "$shots/4-skin-lightred.png")"
[ $((r - g)) -gt 40 ] && [ $((r - b)) -gt 40 ] || fail "skin 4 did not turn the dialog red (mean $r $g $b)"

step "exit with Yes: the question, then the settings written"
xdotool windowactivate --sync "$(dialog_window)"
xdotool key Escape
wait_until 10 '[ "$(xdotool search --onlyvisible --name "^Lumo Miravox VST Host 1.0$" 2>/dev/null | wc -l)" -ge 2 ]'
sleep 0.3
import -window root "$shots/5-exit-question.png"
xdotool key Return
for _ in $(seq 100); do kill -0 $tavi_pid 2>/dev/null || break; sleep 0.2; done
kill -0 $tavi_pid 2>/dev/null && fail "Tavi did not end after Yes"
wait $tavi_pid || fail "Tavi ended with status $?"
tavi_pid=""
config=$(cat "$work/Config.ini")
echo "$config"
want=("UseVst=1" "Skin=4" "Vst=Varnel" "Bank=${program##*/}" "Input=Simulated Microphone" "Output=Simulated Recorder")
for line in "${want[@]}"; do
  grep -qxF "$line" "$work/Config.ini" || fail "Config.ini lacks \"$line\""
done

step "restart: the choices come back"
start_tavi
expect_ctl 1018 111
wait_until 10 '[ "$(window_field 7)" = 4 ]'
expect_image "$own/Varnel" 3
expect_image "$program" 3
shot_dialog 6-restarted.png
read -r r g b <<<"$(mean_rgb "$shots/6-restarted.png")"
[ $((r - g)) -gt 40 ] || fail "the restart did not restore skin 4 (mean $r $g $b)"
xdotool windowactivate --sync "$(dialog_window)"
xdotool key Escape
wait_until 10 '[ "$(xdotool search --onlyvisible --name "^Lumo Miravox VST Host 1.0$" 2>/dev/null | wc -l)" -ge 2 ]'
xdotool key Return
for _ in $(seq 100); do kill -0 $tavi_pid 2>/dev/null || break; sleep 0.2; done
kill -0 $tavi_pid 2>/dev/null && fail "Tavi did not end after Yes"
tavi_pid=""
echo "PASS (screenshots in $shots)"
