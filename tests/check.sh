#!/usr/bin/env bash
# Builds the converter and runs every check and test: the README's test
# command, and the one CI runs. It sets up a fresh Debian machine first
# (tests/setup.sh): as root it installs the packages that are missing; as any
# other user it stops, before building anything, and prints the apt-get line
# they need. README.md ("Tests") lists the steps, in the order they run here;
# each prints a "== " line as it starts.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lib.sh

bash tests/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-60}

echo "== format: clang-format"
find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
    xargs -0 clang-format --dry-run --Werror
echo "format: every C++ source as .clang-format has it"

echo "== tidy: clang-tidy over the release build's compile_commands.json"
cmake --preset release
run-clang-tidy -quiet -p build -j "$jobs" 2>&1 | { grep -v '^[0-9]* warnings\? generated\.$' || true; }
echo "tidy: no finding"

for preset in release sanitize; do
    echo "== $preset: build"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset: quick tests"
    ctest --preset "$preset" -j "$jobs" --label-exclude large
    echo "== $preset: large-file test"
    ctest --preset "$preset" --label-regex large
done

echo "== benchmark: smoke run"
bash bench/run.sh 1 1

echo "== fuzz: build"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
echo "== fuzz: $fuzz_seconds seconds against the reference"
work=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-check.XXXXXX")
chmod 755 "$work"
wine_started=0
cleanup() {
    if [ "$wine_started" -eq 1 ]; then
        as_wine_user wineserver -k >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
bash tests/fuzz/seeds.sh "$work/corpus"
build-fuzz/tests/fuzz/fuzz_convert -max_total_time="$fuzz_seconds" -max_len=65536 \
    -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus"
echo "fuzz: no difference, crash or sanitizer report in $fuzz_seconds seconds"

echo "== windows: cross build"
cmake --preset windows
cmake --build --preset windows -j "$jobs"
echo "== windows: tests under Wine"
# Wine runs as an unprivileged user when this runs as root (cmake/wine-run.sh),
# with a fresh prefix of that user's.
mkdir -m 755 "$work/wine"
[ "$(id -u)" -ne 0 ] || chown "$unprivileged_id:$unprivileged_id" "$work/wine"
export WINEPREFIX=$work/wine/prefix WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
# as_wine_user COMMAND...: runs COMMAND as the user Wine runs as (cmake/wine-run.sh).
as_wine_user() { as_user env HOME="$work/wine" "$@"; }
as_wine_user mkdir -p "$WINEPREFIX"
as_wine_user wineserver -p >/dev/null 2>&1
wine_started=1
as_wine_user wine wineboot --init >/dev/null 2>&1
ctest --preset windows -j "$jobs" --label-exclude large

echo "== arm64: cross build"
cmake --preset arm64
cmake --build --preset arm64 -j "$jobs"
echo "== arm64: tests under qemu-aarch64"
ctest --preset arm64 -j "$jobs" --label-exclude large
