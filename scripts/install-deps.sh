#!/usr/bin/env bash
# Installs every Debian 12 package the project needs. Fast when all are present:
# apt-get update runs only when something is missing.
set -euo pipefail

PACKAGES=(
  # build and test
  build-essential cmake pkg-config g++
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  valgrind
  # host
  qt6-base-dev libasound2-dev libasound2-plugins alsa-utils libsndfile1-dev fonts-wqy-zenhei
  # Qt's own texts (file dialog, ...) in Chinese
  qt6-translations-l10n
  # plug-in editors
  libx11-dev libcairo2-dev
  libxcb1-dev
  # Varnel's editor: Arial-metric LCD font; XTest drives its on-screen test
  fonts-liberation2 libxtst-dev
  # GUI tests
  xvfb xauth imagemagick xdotool
  # Tavi's end-to-end test: a window manager (captions, close requests) and a tray host
  openbox trayer x11-utils
  # LV2 hosting (lilv; X11 UIs are embedded directly, see CLv2Ui.h)
  liblilv-dev libsuil-dev lv2-dev
  # OpenGL UIs (x42's) under Xvfb: Mesa's software renderer
  libgl1-mesa-dri
  # interoperability partners and benchmark peers
  dragonfly-reverb-vst dpf-plugins-vst sox
  lilv-utils x42-plugins lsp-plugins-lv2 dragonfly-reverb-lv2 zam-plugins calf-plugins mda-lv2
  # JACK dummy backend: cross-check of the ALSA driver (its test skips without it)
  jackd2
  # sound servers: the PipeWire driver links libpipewire; the JACK driver needs only JACK's
  # header (libjack is loaded at run time); the tests start a private pipewire + wireplumber
  # on a session bus of their own; pipewire-jack: the JACK driver tried through PipeWire's libjack
  libpipewire-0.3-dev libjack-jackd2-dev pipewire pipewire-bin wireplumber dbus pipewire-jack
  # real-time priority through rtkit (D-Bus); its test starts a private bus
  libdbus-1-dev dbus-daemon
  # the Debian package (./package.sh) and its checks
  dpkg-dev file lintian desktop-file-utils appstream
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
