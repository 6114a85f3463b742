#!/usr/bin/env bash
# Builds the converter and runs every check and test: the README's test
# command, and the one CI runs. It sets up a fresh Debian machine first
# (tests/setup.sh): as root it installs the packages that are missing; as any
# other user it stops, before building anything, and prints the apt-get line
# they need. GoogleTest is then there, and every build below asks for the
# tests (BUILD_TESTING in its preset), so a missing GoogleTest fails the run.
#
# The steps, in this order; each prints a "== " line as it starts, and the
# run stops at the first failure:
#  1. format: clang-format --dry-run --Werror (root .clang-format) over the
#     C++ sources of src/, tests/ and bench/;
#  2. tidy: clang-tidy (root .clang-tidy, every finding an error) over the
#     sources in the tests build's compile_commands.json;
#  3. tests: the hardened release build with its tests (preset tests): the
#     GoogleTest unit tests; that the program needs only the C library at run
#     time (runtime_dependencies.sh); the end-to-end scripts
#     (names_and_format.sh, faults.sh, injected_faults.sh, edges.sh,
#     batch.sh); the packages (package_test.sh: the .deb with lintian,
#     installed and purged as root, and the .tar.gz); and what every build has
#     alike, so only here: the install layout, the manual pages, the version
#     check, the bash, zsh and fish completions, the set-up, the README's
#     first command and install from source without GoogleTest, and its
#     recipes for converting all or nothing and many files, here and on other
#     machines;
#  4. sanitize: the unit and end-to-end tests under AddressSanitizer and
#     UndefinedBehaviorSanitizer, and the large-file test (CTest label large:
#     a sparse input over 4 GiB);
#  5. tsan: the unit and end-to-end tests under ThreadSanitizer (built at
#     once with step 4's);
#  6. the benchmark on 1 MiB, once, with loops of 10 runs (bench/run.sh 1 1
#     10): it must run and find dt3conv and its baseline in agreement; its
#     figures mean nothing there;
#  7. fuzz: the differential fuzzer (clang) for FUZZ_SECONDS (60) seconds,
#     from the inputs of the format cases and longer ones that are written
#     behind (tests/fuzz/seeds.sh), against tests/fuzz/reference.h; it runs
#     on while both cross builds and step 8's tests do, and its outcome is
#     read before step 9's tests;
#  8. arm64: the aarch64 cross build (built at once with step 9's), its unit
#     and end-to-end tests and its .tar.gz under qemu-aarch64;
#  9. windows: the MinGW-w64 cross build, its unit and end-to-end tests and
#     its .zip under Wine, as the unprivileged user when run as root.
# Which test runs in which build is in tests/CMakeLists.txt; the skipped
# cases of a build are named as they run.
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

echo "== tidy: clang-tidy over the tests build's compile_commands.json"
cmake --preset tests
# The tests' sources with the static analyzer in its shallow mode: in its
# deep one, it follows each GoogleTest comparison of two byte vectors into
# the printing of a failure, about 2 s for each test, and byte_file_test.cpp
# alone took 98 s of the step. Every other check is the same.
tidy() {
    run-clang-tidy -quiet -p build-tests -j "$jobs" "$@" 2>&1 | { grep -v '^[0-9]* warnings\? generated\.$' || true; }
}
tidy "^(?!$PWD/tests/)"
tidy -extra-arg=-Xclang -extra-arg=-analyzer-config -extra-arg=-Xclang -extra-arg=mode=shallow "^$PWD/tests/"
echo "tidy: no finding"

# build PRESET...: configures and builds the presets, all at once: a build
# spends most of its time waiting on a few long compilations, one target
# after another (the sanitizer build alone, -j 8: 34 s, 69 s of processor time), so
# two of them share the processors well. From nothing, on 15 processors
# shared with other work, timed with "time build sanitize tsan" and so on,
# against the steps of a run that built one after the other: sanitize and
# tsan 40 s at once, 50 s one after the other; windows and arm64 32 s at
# once, 65 s one after the other. Fails when any of them fails.
build() {
    local preset pid failed=0
    local -A building=()
    for preset in "$@"; do
        { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; } &
        building[$!]=$preset
    done
    for pid in "${!building[@]}"; do
        wait "$pid" || {
            echo "${building[$pid]}: the build failed"
            failed=1
        }
    done
    [ "$failed" -eq 0 ]
}

echo "== tests: build"
build tests
echo "== tests: tests"
ctest --preset tests -j "$jobs"

echo "== sanitize and tsan: builds"
build sanitize tsan
echo "== sanitize: tests"
ctest --preset sanitize -j "$jobs"
echo "== tsan: tests"
# ThreadSanitizer's runtime fails on kernels that randomise more address bits
# than it expects: where the system lets it, the tests run without address
# randomisation, which every test inherits.
fixed_layout=()
if setarch "$(uname -m)" --addr-no-randomize true 2>/dev/null; then
    fixed_layout=(setarch "$(uname -m)" --addr-no-randomize)
fi
"${fixed_layout[@]}" ctest --preset tsan -j "$jobs"

echo "== benchmark: smoke run"
bash bench/run.sh 1 1 10

echo "== fuzz: build"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
echo "== fuzz: $fuzz_seconds seconds against the reference, beside the cross builds and the aarch64 tests"
work=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-check.XXXXXX")
chmod 755 "$work"
wine_started=0
fuzz_pid=""
cleanup() {
    if [ -n "$fuzz_pid" ]; then
        kill "$fuzz_pid" 2>/dev/null || true
        wait "$fuzz_pid" 2>/dev/null || true
    fi
    if [ "$wine_started" -eq 1 ]; then
        as_wine_user wineserver -k >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
bash tests/fuzz/seeds.sh "$work/corpus"
# The fuzzer keeps one processor busy for its minute, so the cross builds
# and the aarch64 tests run meanwhile; its outcome is read after them. Mutations
# are as long as -max_len from the start (-len_control=0): libFuzzer would
# otherwise hold their length down for most of a short run. An input that
# fails is kept outside the work folder.
artifacts=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-fuzz-failed.XXXXXX")
build-fuzz/tests/fuzz/fuzz_convert -max_total_time="$fuzz_seconds" -max_len=65536 -len_control=0 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$work/corpus" >"$work/fuzz.log" 2>&1 &
fuzz_pid=$!

echo "== windows and arm64: cross builds"
build windows arm64
echo "== arm64: tests under qemu-aarch64"
ctest --preset arm64 -j "$jobs"

echo "== fuzz: the outcome"
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
fuzz_pid=""
if [ "$fuzz_status" -ne 0 ]; then
    tail -n 60 "$work/fuzz.log"
    echo "fuzz: failed (status $fuzz_status); the failing input is in $artifacts"
    exit 1
fi
rmdir "$artifacts"
grep -E '^(#[0-9]+.*DONE|stat::|Done )' "$work/fuzz.log"
echo "fuzz: no difference, crash or sanitizer report in $fuzz_seconds seconds"
echo "== windows: tests under Wine"
# Wine runs as the user of as_wine_user (tests/lib.sh), with a fresh prefix
# of that user's, whose server stays up for the whole step.
mkdir -m 755 "$work/wine"
[ "$(id -u)" -ne 0 ] || chown "$unprivileged_id:$unprivileged_id" "$work/wine"
export WINEPREFIX=$work/wine/prefix WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
as_wine_user mkdir -p "$WINEPREFIX"
as_wine_user wineserver -p >/dev/null 2>&1
wine_started=1
as_wine_user wine wineboot --init >/dev/null 2>&1
# Wine starts each program through its one server, which a full machine
# has been seen to fail (a run that ends with status 1 and says nothing):
# it runs after the fuzzer's minute, on half the processors.
ctest --preset windows -j "$(((jobs + 1) / 2))"

