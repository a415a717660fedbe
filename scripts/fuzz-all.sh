#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on a copy of its seed
# corpus. Any crash, leak-free sanitizer report or time-out fails the run.
#
# The seed is fixed (QUARVEL_FUZZ_SEED, default 1) so that a test run's result follows from the
# code, not from chance; QUARVEL_FUZZ_SEED=0 lets libFuzzer pick one, for longer exploring runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${QUARVEL_FUZZ_SECONDS:-60}
seed=${QUARVEL_FUZZ_SEED:-1}

# The fuzzers live in the clang AddressSanitizer build that the test command's sanitizer stage
# also uses, so when that stage ran first they are already built.
bash scripts/configure-asan.sh
cmake --build build-asan --target quarvel_all_fuzzers -j"$(nproc)"

work=$(mktemp -d /tmp/quarvel-fuzz.XXXXXX)
# libFuzzer writes its reproducers into the work folder: keep them in the build folder before the
# work folder goes, so a failed run can be replayed (`build-asan/fuzz/<target> <file>`).
kept="$here/build-asan/fuzz-artefacts"
keep_reproducers() {
  local files
  files=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | sort)
  if [ -n "$files" ]; then
    mkdir -p "$kept"
    while IFS= read -r file; do cp "$file" "$kept/"; done <<<"$files"
    echo "fuzz reproducers kept in $kept:"
    while IFS= read -r file; do echo "  $kept/$(basename "$file")"; done <<<"$files"
  fi
}
trap 'keep_reproducers; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" HOME="$work/home"
mkdir -p "$XDG_DATA_HOME" "$HOME"

for exe in build-asan/fuzz/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  name=$(basename "$exe")
  corpus="$work/corpus-$name"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$corpus/"; fi
  echo "== fuzzing $name for ${seconds}s (seed $seed)"
  set +e
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$exe" -max_total_time="$seconds" -seed="$seed" -timeout=120 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$work/" "$corpus" >"$work/$name.log" 2>&1
  status=$?
  set -e
  tail -n 15 "$work/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "fuzzer $name failed ($status)"
    exit 1
  fi
done
