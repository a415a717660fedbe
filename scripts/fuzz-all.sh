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
  files=$(find "$work" -maxdepth 2 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | sort)
  if [ -n "$files" ]; then
    mkdir -p "$kept"
    while IFS= read -r file; do cp "$file" "$kept/"; done <<<"$files"
    echo "fuzz reproducers kept in $kept:"
    while IFS= read -r file; do echo "  $kept/$(basename "$file")"; done <<<"$files"
  fi
}
trap 'keep_reproducers; rm -rf "$work"' EXIT

# The targets run side by side, one per core: each is single-threaded, so the stage takes its
# seconds once per core rather than once per target, and every target still gets all of them.
jobs=${QUARVEL_FUZZ_JOBS:-$(nproc)}
fuzz_one() {
  local exe=$1 name corpus
  name=$(basename "$exe")
  corpus="$work/corpus-$name"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$corpus/"; fi
  # Reproducers, data and home in folders per target, so two runs never write the same file.
  mkdir -p "$work/artefacts-$name" "$work/data-$name" "$work/home-$name"
  XDG_DATA_HOME="$work/data-$name" HOME="$work/home-$name" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$exe" -max_total_time="$seconds" -seed="$seed" -timeout=120 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$work/artefacts-$name/" "$corpus" >"$work/$name.log" 2>&1
}

targets=()
for exe in build-asan/fuzz/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  targets+=("$exe")
done

failed=()
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  pids=()
  names=()
  for exe in "${targets[@]:i:jobs}"; do
    name=$(basename "$exe")
    echo "== fuzzing $name for ${seconds}s (seed $seed)"
    fuzz_one "$exe" &
    pids+=("$!")
    names+=("$name")
  done
  for k in "${!pids[@]}"; do
    set +e
    wait "${pids[$k]}"
    status=$?
    set -e
    name=${names[$k]}
    echo "== $name"
    tail -n 15 "$work/$name.log"
    if [ "$status" -ne 0 ]; then
      echo "fuzzer $name failed ($status)"
      failed+=("$name")
    fi
  done
  if [ "${#failed[@]}" -ne 0 ]; then
    exit 1
  fi
done
