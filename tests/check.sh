#!/usr/bin/env bash
# Builds the converter and runs every test: the README's test command, and
# the one CI runs.
#
#   1. release build: unit tests, end-to-end tests, then the large-file test;
#   2. the same under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the differential fuzzer for FUZZ_SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-60}

for preset in release sanitize; do
    echo "== $preset: build"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset: quick tests"
    ctest --preset "$preset" -j "$jobs" --label-exclude large
    echo "== $preset: large-file test"
    ctest --preset "$preset" --label-regex large
done

echo "== fuzz: build"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
echo "== fuzz: $fuzz_seconds seconds against the reference"
work=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
build-fuzz/tests/fuzz/fuzz_convert -max_total_time="$fuzz_seconds" -max_len=65536 \
    -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" tests/fuzz/corpus
echo "fuzz: no difference, crash or sanitizer report in $fuzz_seconds seconds"
