#!/usr/bin/env bash
# Installs the Debian 12 packages one or more profiles need. Fast when all are present:
# apt-get update runs only when something is missing.
#   scripts/install-deps.sh run       building and running Tavi (./run.sh, with or without a display)
#   scripts/install-deps.sh test      that, the tests' partners and tools, and the package's (./test.sh)
#   scripts/install-deps.sh package   building Tavi and its Debian package (./package.sh)
set -euo pipefail

# Building Tavi (every program and plug-in) and running it.
RUN=(
  build-essential cmake pkg-config g++
  # host
  qt6-base-dev libasound2-dev libsndfile1-dev fonts-wqy-zenhei
  # Qt's own texts (file dialog, ...) in Chinese
  qt6-translations-l10n
  # plug-in editors (Xlib's types for LV2 X11 UIs)
  libx11-dev libcairo2-dev libxcb1-dev
  # Varnel's editor: Arial-metric LCD font, drawn into its bitmaps at build time
  fonts-liberation2
  # LV2 hosting (lilv; X11 UIs are embedded directly, see CLv2Ui.h)
  liblilv-dev lv2-dev
  # sound servers: the PipeWire driver links libpipewire; the JACK driver needs only JACK's
  # header (libjack is loaded at run time)
  libpipewire-0.3-dev libjack-jackd2-dev
  # real-time priority through rtkit (D-Bus)
  libdbus-1-dev
)

# The Debian package and its checks.
PACKAGE=(dpkg-dev file lintian desktop-file-utils appstream)

# What the tests and benchmarks build with and run against, beyond RUN; test.sh also builds and
# checks the package, so PACKAGE comes with it.
TEST=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the test command builds four trees: what they share is compiled once
  ccache
  valgrind
  # ALSA's JACK plug-in (a cross-check of the ALSA driver), ALSA's tools
  libasound2-plugins alsa-utils
  # editors driven on a private X server: XTest, Xvfb, screenshots
  libxtst-dev xvfb xauth imagemagick xdotool
  # Tavi's end-to-end test and the package's check: a window manager (captions, close requests)
  # and a tray host
  openbox trayer x11-utils
  # OpenGL UIs (x42's) under Xvfb: Mesa's software renderer
  libgl1-mesa-dri
  # interoperability partners and benchmark peers
  dragonfly-reverb-vst dpf-plugins-vst sox
  lilv-utils x42-plugins lsp-plugins-lv2 dragonfly-reverb-lv2 zam-plugins calf-plugins mda-lv2
  # JACK dummy backend: cross-check of the ALSA driver and the JACK driver's private servers
  jackd2
  # the tests start a private pipewire + wireplumber on a session bus of their own;
  # pipewire-jack: the JACK driver tried through PipeWire's libjack
  pipewire pipewire-bin wireplumber dbus pipewire-jack
  # rtkit's stand-in runs on a private bus
  dbus-daemon
)

[ $# -gt 0 ] || { echo "usage: $0 run|test|package..." >&2; exit 2; }
PACKAGES=("${RUN[@]}")
for profile in "$@"; do
  case $profile in
  run) ;;
  test) PACKAGES+=("${TEST[@]}" "${PACKAGE[@]}") ;;
  package) PACKAGES+=("${PACKAGE[@]}") ;;
  *) echo "install-deps: unknown profile $profile (run, test or package)" >&2; exit 2 ;;
  esac
done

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
