#!/usr/bin/env bash
# Installs every Debian package Quarvel needs to build, run and test.
# Idempotent: packages already present are left alone. Works as root or through sudo.
set -euo pipefail

packages=(
  # build
  cmake g++ make ccache pkg-config
  juce-modules-source juce-tools
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libxcomposite-dev libgl-dev
  libcurl4-gnutls-dev libflac-dev libogg-dev libvorbis-dev libmpg123-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libglib2.0-dev
  lv2-dev
  # run: WebKit's process sandbox for the web helper (used when not running as root)
  bubblewrap xdg-dbus-proxy
  # run: links and the takes folder open through xdg-open
  xdg-utils
  # tests, fuzzers and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format-14 lld
  xvfb xauth xdotool x11-utils dbus dbus-x11 gnome-keyring libsecret-tools
  sordi lilv-utils
  timgm6mb-soundfont fluid-soundfont-gm musescore-general-soundfont-small
  sox libsox-fmt-all lame fluidsynth python3 espeak-ng
  # the page's MIDI files are read back by a second, independent reader in the tests
  python3-mido
  # the page's browser tests (playwright-core drives Debian's Chromium)
  chromium

)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The machine may carry its own Node.js; take Debian's only when there is none.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
