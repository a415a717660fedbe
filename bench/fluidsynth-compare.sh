#!/usr/bin/env bash
# Renders one dense clip with the same bank through Quarvel (tools/render, the real processor)
# and through FluidSynth (reverb and chorus off, polyphony 64, linear interpolation), and prints
# both CPU times and their ratio per voice-sample; then the whole: Quarvel's bank load, clip
# preparation and blocks, and its whole program (start, render, WAV file), each against
# FluidSynth's whole program (bank load, render, WAV file).
#
#   bench/fluidsynth-compare.sh [build-folder] [block-size]     (defaults: build, 512)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
block=${2:-512}
render="$build/tools/render/quarvel_render"
bank=/usr/share/sounds/sf2/default-GM.sf2
rate=48000

[ -x "$render" ] || { echo "build quarvel_render first: cmake --build $build --target quarvel_render" >&2; exit 1; }
command -v fluidsynth >/dev/null || { echo "fluidsynth is missing: run scripts/install-deps.sh" >&2; exit 1; }
[ -f "$bank" ] || { echo "$bank is missing: run scripts/install-deps.sh" >&2; exit 1; }

work=$(mktemp -d /tmp/quarvel-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 "$here/bench/make_dense_clip.py" "$work/dense.json" "$work/dense.mid"
printf 'interp 1\n' >"$work/fluid.cfg"

# The render tool finds its bank like the plug-in does; an empty data home leaves it with the
# distribution's default bank, the same file FluidSynth is given.
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME"

cpu_seconds() {  # runs "$@" and prints its user + system CPU seconds
  local TIMEFORMAT='%U %S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }'
}

fluid() {
  fluidsynth -ni -q -R 0 -C 0 -o synth.polyphony=64 -o synth.sample-rate=$rate -r $rate \
    -f "$work/fluid.cfg" -F "$work/$2.wav" "$bank" "$work/$1"
}

echo "bank: $(readlink -f "$bank")"
# Each side keeps its best of three runs, so a busy moment on the machine counts against neither.
quarvel_ns=""; best_program=""
for run in 1 2 3; do
  program=$(cpu_seconds "$render" "$work/dense.json" "$work/quarvel.wav" --rate $rate --block "$block" --report "$work/quarvel-$run.txt")
  best_program=$(awk -v a="$program" -v b="$best_program" 'BEGIN { print (b == "" || a < b) ? a : b }')
  ns=$(awk '/^ns_per_voice_sample/ { print $2 }' "$work/quarvel-$run.txt")
  if [ -z "$quarvel_ns" ] || awk -v a="$ns" -v b="$quarvel_ns" 'BEGIN { exit !(a < b) }'; then
    quarvel_ns=$ns
    cp "$work/quarvel-$run.txt" "$work/quarvel.txt"
  fi
done
cat "$work/quarvel.txt"
voice_samples=$(awk '/^voice_samples/ { print $2 }' "$work/quarvel.txt")
quarvel_ms=$(awk '/^process_cpu_ms/ { print $2 }' "$work/quarvel.txt")
# The synth's whole share: the bank's load, the clip's preparation and every block.
quarvel_whole_ms=$(awk '/^(bank_load_cpu_ms|load_clip_cpu_ms|process_cpu_ms)/ { t += $2 } END { print t }' "$work/quarvel.txt")

best_clip=""; best_empty=""
for run in 1 2 3; do
  c=$(cpu_seconds fluid dense.mid fluid)
  e=$(cpu_seconds fluid dense-empty.mid empty)
  best_clip=$(awk -v a="$c" -v b="$best_clip" 'BEGIN { print (b == "" || a < b) ? a : b }')
  best_empty=$(awk -v a="$e" -v b="$best_empty" 'BEGIN { print (b == "" || a < b) ? a : b }')
done

awk -v clip="$best_clip" -v empty="$best_empty" -v vs="$voice_samples" -v qns="$quarvel_ns" -v qms="$quarvel_ms" \
    -v qwhole="$quarvel_whole_ms" -v qprogram="$best_program" 'BEGIN {
  fluid_ms = (clip - empty) * 1000
  fluid_ns = fluid_ms * 1e6 / vs
  printf "fluidsynth_total_cpu_ms %.1f\nfluidsynth_load_and_idle_cpu_ms %.1f\nfluidsynth_voice_cpu_ms %.1f\n", clip * 1000, empty * 1000, fluid_ms
  printf "quarvel_process_cpu_ms %.1f\n", qms
  printf "fluidsynth_ns_per_voice_sample %.2f\nquarvel_ns_per_voice_sample %.2f\n", fluid_ns, qns
  printf "ratio_quarvel_to_fluidsynth %.3f\n", qns / fluid_ns
  printf "quarvel_whole_cpu_ms %.1f\nratio_whole_quarvel_to_fluidsynth_total %.3f\n", qwhole, qwhole / (clip * 1000)
  printf "quarvel_program_cpu_ms %.1f\nratio_program_quarvel_to_fluidsynth_total %.3f\n", qprogram * 1000, qprogram / clip
}'
