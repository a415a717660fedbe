#!/usr/bin/env bash
# Configures build-asan: clang with AddressSanitizer and UndefinedBehaviorSanitizer, the tests and
# the libFuzzer targets in one build folder (the library carries fuzzer-no-link coverage, which
# costs the tests little and lets the fuzzers link against the same objects).
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARVEL_SANITIZE=address,undefined -DQUARVEL_BUILD_FUZZERS=ON -DQUARVEL_TESTS_ONLY=ON >/dev/null
