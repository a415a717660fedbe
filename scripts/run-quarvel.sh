#!/usr/bin/env bash
# Installs what is missing, builds Quarvel, installs the LV2 and VST3 plug-ins where Linux hosts
# look for them (~/.lv2, ~/.vst3) and starts the Standalone app.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target Quarvel_All -j"$(nproc)"

artefacts="build/Quarvel_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Quarvel.vst3" "$HOME/.lv2/Quarvel.lv2"
cp -R "$artefacts/VST3/Quarvel.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/Quarvel.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.vst3/Quarvel.vst3 and $HOME/.lv2/Quarvel.lv2"

standalone="$here/$artefacts/Standalone/Quarvel"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display here, so the Quarvel window cannot open."
  echo "Open it from a desktop session with: $standalone"
  echo "or load Quarvel in your DAW from ~/.vst3 or ~/.lv2."
  exit 0
fi
exec "$standalone"
