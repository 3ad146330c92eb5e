#!/usr/bin/env bash
# Checks a built package as a user's machine would meet it: lintian reports no errors, the menu
# entry and the AppStream file validate, and the package unpacked into a temporary root runs:
# tavictl lists Kessa and Varnel from the installed plug-in folder and the shipped presets (one
# of which renders through Kessa), and Tavi starts under its own
# Xvfb with a temporary config folder, lists them too, keeps its settings there on exit and
# writes nothing into the folder it was started from.
#   check_package.sh out/tavi_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "$1")
for tool in lintian desktop-file-validate appstreamcli dpkg Xvfb openbox xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
work=$(mktemp -d /tmp/tavi-package.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $(basename "$log")"; cat "$log"; }; done
  exit 1
}
# Up to SECONDS for a shell condition to hold.
wait_until() {
  local deadline=$((SECONDS + $1)); shift
  until eval "$@"; do
    [ $SECONDS -lt $deadline ] || fail "timed out waiting for: $*"
    sleep 0.2
  done
}

echo "== lintian"
lintian --no-tag-display-limit -I "$deb" >"$work/lintian.txt" 2>&1 || true
grep -v '^I:' "$work/lintian.txt" || true
! grep -q '^E:' "$work/lintian.txt" || fail "lintian reports errors"
! grep -qE 'no-manual-page|spelling-error' "$work/lintian.txt" || fail "lintian finds a program without a manual page or a misspelling"

echo "== unpacked into $work/root"
dpkg -x "$deb" "$work/root"
usr=$work/root/usr
desktop-file-validate "$usr"/share/applications/*.desktop || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$usr"/share/metainfo/*.metainfo.xml || fail "the AppStream file does not validate"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$usr"/share/metainfo/*.metainfo.xml)
[ -f "$usr/share/applications/$launchable" ] || fail "the AppStream launchable $launchable is not the desktop entry"
icon=$(sed -n 's/^Icon=//p' "$usr/share/applications/$launchable")
[ -f "$usr/share/icons/hicolor/256x256/apps/$icon.png" ] || fail "no 256 px icon $icon in the hicolor theme"

# A user with nothing of Tavi's yet, who starts it from a folder of their own.
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$work/cwd"
unset LXVST_PATH

echo "== tavictl plugins"
(cd "$work/cwd" && "$usr/bin/tavictl" plugins) >"$work/tavictl.log" 2>&1 || fail "tavictl plugins failed"
cat "$work/tavictl.log"
for p in Kessa Varnel; do
  grep -qF "$p  [$usr/lib/lxvst/$p.so]" "$work/tavictl.log" || fail "tavictl does not list $p from $usr/lib/lxvst"
done

echo "== tavictl presets"
(cd "$work/cwd" && "$usr/bin/tavictl" presets) >"$work/presets.log" 2>&1 || fail "tavictl presets failed"
cat "$work/presets.log"
for p in "KTV 大厅" "温暖人声" "干声"; do
  grep -qxF "$p  (shipped)" "$work/presets.log" || fail "tavictl does not list the shipped preset $p"
done
# A shipped preset finds the installed Kessa with its program: nothing is said, something is written.
preset_in=$work/preset-in.wav
printf 'RIFF\x64\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x80\xbb\x00\x00\x00\xee\x02\x00\x04\x00\x10\x00data\x40\x00\x00\x00' >"$preset_in"
head -c 64 /dev/zero >>"$preset_in"
(cd "$work/cwd" && "$usr/bin/tavictl" render --preset "KTV 大厅" "$preset_in" "$work/preset-out.wav") \
  >"$work/preset-render.log" 2>&1 || fail "tavictl render --preset failed"
[ ! -s "$work/preset-render.log" ] || fail "tavictl render --preset said: $(cat "$work/preset-render.log")"
[ -s "$work/preset-out.wav" ] || fail "tavictl render --preset wrote nothing"

echo "== tavi under Xvfb"
source "$(dirname "$0")/../scripts/xvfb.sh"
start_xvfb 120 129 1280x900x24 "$work/xvfb.log" || fail "no free X display in :120-:129"
pids+=("$XVFB_PID")
display=$XVFB_DISPLAY
export DISPLAY=$display
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_until 60 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'
cat >"$work/devices.txt" <<DEV
capture name="Simulated Microphone" source=tone freq=440 amp=8000 pace=realtime
render name="Simulated Recorder" sink=wav file=$work/out.wav pace=realtime
DEV
(cd "$work/cwd" && exec env TAVI_KS_DRIVERS=sim TAVI_SIM_DEVICES="$work/devices.txt" TAVI_CONTROL_MAP="$work/map.txt" \
   "$usr/bin/tavi" >"$work/tavi.log" 2>&1) &
tavi=$!
pids+=($tavi)
wait_until 120 'grep -q "^item .* VST插件列表/Tavi 音效/Varnel$" "$work/map.txt" 2>/dev/null'
grep -q "^item .* VST插件列表/Tavi 音效/Kessa$" "$work/map.txt" || fail "Tavi does not list Kessa"
dialog=$(xdotool search --onlyvisible --name '^Lumo Miravox VST Host 1.0$' | head -1)
[ -n "$dialog" ] || fail "Tavi's window is not shown"
xdotool windowactivate --sync "$dialog"
xdotool key Escape
wait_until 60 '[ "$(xdotool search --onlyvisible --name "^Lumo Miravox VST Host 1.0$" 2>/dev/null | wc -l)" -ge 2 ]'
xdotool key Return
wait_until 60 '! kill -0 $tavi 2>/dev/null'
wait $tavi || fail "Tavi ended with status $?"
[ -f "$XDG_CONFIG_HOME/tavi/Config.ini" ] || fail "no settings in $XDG_CONFIG_HOME/tavi/Config.ini"
grep -qx "Skin=0" "$XDG_CONFIG_HOME/tavi/Config.ini" || fail "the settings file lacks Skin=0"
[ -z "$(ls -A "$work/cwd")" ] || fail "Tavi wrote into the folder it was started from: $(ls -A "$work/cwd")"
[ ! -e "$HOME/.lxvst" ] || fail "Tavi made ~/.lxvst without being asked"
echo "PASS"
