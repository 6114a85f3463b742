#!/usr/bin/env bash
# Builds the converter and runs its checks and tests: the README's test
# command, and the one CI runs.
#
# usage: check.sh [STEP...]
#
# With no STEP it runs every step of `steps` below, in that order, as CI
# does; otherwise the steps named, in the list's order, each with what it
# needs built. It sets up a fresh Debian machine first (tests/setup.sh): as
# root it installs the packages that are missing; as any other user it stops
# before building anything and prints the apt-get line they need. Each step
# prints a "== " line as it starts, and the run stops at the first failure;
# the last line gives the seconds each step took. Which test runs in which
# build is in tests/CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/harness/lib.sh

# The fuzzer runs beside the steps after it, for a minute: early, so that
# the Wine tests never wait for it.
steps=(format tidy fuzz tests sanitize tsan bench arm64 windows)

usage() {
    echo "usage: $0 [STEP...]; the steps: ${steps[*]}" >&2
    exit 2
}

declare -A chosen=()
for step; do
    [[ " ${steps[*]} " == *" $step "* ]] || usage
    chosen[$step]=1
done
if [ "$#" -eq 0 ]; then
    for step in "${steps[@]}"; do chosen[$step]=1; done
fi

# chose STEP: true when STEP runs in this check.
chose() { [ -n "${chosen[$1]:-}" ]; }

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-60}
work=""
fuzz_pid=""
wine_started=0

cleanup() {
    local preset
    for preset in "${!building[@]}"; do
        kill -- "-${building[$preset]}" 2>/dev/null || true
        wait "${building[$preset]}" 2>/dev/null || true
    done
    if [ -n "$fuzz_pid" ]; then
        kill "$fuzz_pid" 2>/dev/null || true
        wait "$fuzz_pid" 2>/dev/null || true
    fi
    if [ "$wine_started" -eq 1 ]; then
        as_wine_user wineserver -k >/dev/null 2>&1 || true
    fi
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

# work_folder: makes the check's scratch folder, once, into `work`.
work_folder() {
    if [ -z "$work" ]; then
        work=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-check.XXXXXX")
        chmod 755 "$work"
    fi
}

# start_build PRESET [NICENESS]: configures and builds PRESET in the
# background, in a process group of its own and at NICENESS (0), its output
# kept in the work folder for build to show.
declare -A built=() building=()
start_build() {
    work_folder
    setsid nice -n "${2:-0}" bash -c 'cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$2"' \
        build "$1" "$jobs" >"$work/build-$1.log" 2>&1 &
    building[$1]=$!
}

# build PRESET...: the presets built, those not built nor being built in
# this check started at once (a build spends much of its time waiting on a
# few long compilations, so two share the processors well); shows each
# build's output when it ends. Fails when any fails.
build() {
    local preset status failed=0
    for preset; do
        [ -n "${built[$preset]:-}${building[$preset]:-}" ] || start_build "$preset"
    done
    for preset; do
        [ -z "${built[$preset]:-}" ] || continue
        status=0
        wait "${building[$preset]}" || status=$?
        unset "building[$preset]"
        cat "$work/build-$preset.log"
        if [ "$status" -eq 0 ]; then
            built[$preset]=1
        else
            echo "$preset: the build failed"
            failed=1
        fi
    done
    [ "$failed" -eq 0 ]
}

# build_ahead PRESET...: starts the builds of the presets whose steps (of
# the same names) come later in this check, at a low priority, so that they
# use the processors that the tests running meanwhile leave idle; build
# then waits for them.
build_ahead() {
    local preset
    for preset; do
        if chose "$preset" && [ -z "${built[$preset]:-}${building[$preset]:-}" ]; then
            start_build "$preset" 10
        fi
    done
}

step_format() {
    find src tests bench python \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z |
        xargs -0 clang-format --dry-run --Werror
    echo "format: every C++ source, and the Python extension's C, as .clang-format has it"
}

step_tidy() {
    cmake --preset tests >/dev/null
    # The tests' sources with the static analyzer in its shallow mode: its
    # deep one follows each GoogleTest comparison of two byte vectors into
    # the printing of a failure, for seconds a test, and finds nothing more.
    tidy() {
        run-clang-tidy -quiet -p build-tests -j "$jobs" "$@" 2>&1 | { grep -v '^[0-9]* warnings\? generated\.$' || true; }
    }
    tidy "^(?!$PWD/tests/)"
    tidy -extra-arg=-Xclang -extra-arg=-analyzer-config -extra-arg=-Xclang -extra-arg=mode=shallow "^$PWD/tests/"
    # The Python extension, which setup.py builds outside CMake, against
    # Debian's Python headers.
    clang-tidy -quiet python/dt3conv/_dt3conv.c -- -std=c11 -Iinclude $(/usr/bin/python3-config --includes) 2>&1 |
        { grep -v '^[0-9]* warnings\? generated\.$' || true; }
    echo "tidy: no finding"
}

step_tests() {
    build tests
    build_ahead sanitize tsan
    ctest --preset tests -j "$jobs"
}

step_sanitize() {
    build sanitize
    build_ahead tsan arm64 windows
    ctest --preset sanitize -j "$jobs"
}

step_tsan() {
    build tsan
    # ThreadSanitizer's runtime fails on kernels that randomise more address
    # bits than it expects: where the system lets it, the tests run without
    # address randomisation, which every test inherits.
    local fixed_layout=()
    if setarch "$(uname -m)" --addr-no-randomize true 2>/dev/null; then
        fixed_layout=(setarch "$(uname -m)" --addr-no-randomize)
    fi
    "${fixed_layout[@]}" ctest --preset tsan -j "$jobs"
}

# The benchmark on 1 MiB, once, with loops of 10 runs (its sweep of whole
# outputs over 1% of its layouts, on the loop images it can make), and the
# Python package's on 1 MiB buffers, once: each must run and find its
# conversions in agreement (dt3conv and its baseline and every output of the
# sweep; the package and the library); their figures mean nothing here.
step_bench() {
    build tests
    bash bench/run.sh 1 1 10
    bash bench/python.sh 1 1
}

# The differential fuzzer against tests/fuzz/reference.h, from the format
# cases' inputs and longer ones (tests/fuzz/seeds.sh). It keeps one
# processor busy for FUZZ_SECONDS, so the steps after it run meanwhile and
# its outcome is read by fuzz_outcome before the Wine tests, or at the end.
step_fuzz() {
    build fuzz
    work_folder
    bash tests/fuzz/seeds.sh "$work/corpus"
    fuzz_artifacts=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-fuzz-failed.XXXXXX")
    # Mutations are as long as -max_len from the start (-len_control=0):
    # libFuzzer would otherwise hold their length down for most of a short
    # run. An input that fails is kept outside the work folder.
    build-fuzz/tests/fuzz/fuzz_convert -max_total_time="$fuzz_seconds" -max_len=65536 -len_control=0 \
        -artifact_prefix="$fuzz_artifacts/" -print_final_stats=1 "$work/corpus" >"$work/fuzz.log" 2>&1 &
    fuzz_pid=$!
    echo "fuzz: $fuzz_seconds seconds against the reference, beside the steps after it"
}

# fuzz_outcome: waits for a fuzzer that step_fuzz started and fails, showing
# its log, when it found a difference; does nothing when none runs.
fuzz_outcome() {
    [ -n "$fuzz_pid" ] || return 0
    echo "== fuzz: the outcome"
    local status=0
    wait "$fuzz_pid" || status=$?
    fuzz_pid=""
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$work/fuzz.log"
        echo "fuzz: failed (status $status); the failing input is in $fuzz_artifacts"
        return 1
    fi
    rmdir "$fuzz_artifacts"
    grep -E '^(#[0-9]+.*DONE|stat::|Done )' "$work/fuzz.log"
    echo "fuzz: no difference, crash or sanitizer report in $fuzz_seconds seconds"
}

step_arm64() {
    build_ahead windows
    build arm64
    ctest --preset arm64 -j "$jobs"
}

step_windows() {
    build windows
    # Wine starts each program through its one server, which a full machine
    # has been seen to fail (a run that ends with status 1 and says
    # nothing): it runs after the fuzzer's minute, on half the processors.
    fuzz_outcome
    work_folder
    # Wine runs as the user of as_wine_user (tests/harness/lib.sh), with a fresh
    # prefix of that user's, whose server stays up for the whole step.
    mkdir -m 755 "$work/wine"
    [ "$(id -u)" -ne 0 ] || chown "$unprivileged_id:$unprivileged_id" "$work/wine"
    export WINEPREFIX=$work/wine/prefix WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
    as_wine_user mkdir -p "$WINEPREFIX"
    as_wine_user wineserver -p >/dev/null 2>&1
    wine_started=1
    as_wine_user wine wineboot --init >/dev/null 2>&1
    ctest --preset windows -j "$(((jobs + 1) / 2))"
}

bash tests/setup.sh
ran=()
for step in "${steps[@]}"; do
    chose "$step" || continue
    echo "== $step"
    started=$SECONDS
    "step_$step"
    ran+=("$step $((SECONDS - started)) s")
done
fuzz_outcome
took=$(printf '%s, ' "${ran[@]}")
echo "== check: passed in $SECONDS s: ${took%, }"
