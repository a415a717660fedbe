#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, runs the unit, integration and host tests,
# then the AddressSanitizer/UndefinedBehaviorSanitizer and ThreadSanitizer stages and the
# bounded fuzz runs. Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)
stage() { printf '\n==== %s (%s)\n' "$1" "$(date +%T)"; }

stage "dependencies"
bash scripts/install-deps.sh

stage "build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"

# Tests run side by side, one per core. Those that use the session's one X display and pointer
# (editor, web view, end-to-end, the host checks' editors) hold the "display" lock, so they run
# one at a time; every test has its own data folder, secrets and loopback ports.
stage "tests"
scripts/test-env.sh ctest --test-dir build -j"$jobs" --no-tests=error --output-on-failure

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
# One clang build serves this stage and the fuzzers (scripts/fuzz-all.sh configures it the same
# way), so JUCE is compiled once for both.
bash scripts/configure-asan.sh
cmake --build build-asan --target quarvel_all_tests quarvel_all_fuzzers -j"$jobs"
# LeakSanitizer stays off: the web view tests load GTK, GIO and GL modules that are unloaded
# before exit, and what those keep for the process's life is reported from "<unknown module>",
# where no suppression by library name can reach it (a run with leak detection and suppressions
# for GLib, GTK, WebKitGTK, X11 and the rest failed every web view test that way).
# The page's own logic tests (webui_logic) run under node, which no sanitizer here reaches: they
# run in the tests stage above only.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  scripts/test-env.sh ctest --test-dir build-asan -j"$jobs" -L unit -E '^webui_logic$' --no-tests=error \
  --output-on-failure

stage "ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_SANITIZE=thread \
  -DQUARVEL_TESTS_ONLY=ON >/dev/null
cmake --build build-tsan --target quarvel_threaded_tests -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/tests/tsan.supp" \
  scripts/test-env.sh ctest --test-dir build-tsan -j"$jobs" -L threaded --no-tests=error --output-on-failure

stage "fuzzing"
scripts/fuzz-all.sh

stage "done"
