#!/usr/bin/env bash
# The README's commands that build with a C++20 compiler and CMake alone, run
# as they are written in a copy of the sources without the tests and where
# GoogleTest cannot be found: the first command (build, then convert the
# sample, and nothing else built) and the install from source (into a staging folder, DESTDIR).
#
# usage: first_command.sh SOURCE_DIR DT3CONV
#
# DT3CONV, the program of the tested build, gives the expected output.
set -u
. "$(dirname "$0")/../harness/lib.sh"
source_dir=$(realpath "$1")
start_work first
use_program --in-place "$(realpath "$2")"

# run_in_copy COMMAND: runs COMMAND in a copy of the sources in src/, without
# the tests, the build folders and the sample's output, where GoogleTest
# cannot be found; its output goes to log.txt. Returns its status.
run_in_copy() {
    copy_sources "$source_dir" src
    rm -f src/examples/demo.dt3
    # CMake reads a toolchain file named in the environment before the
    # project: this one hides GoogleTest from find_package.
    echo 'set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)' >no-gtest.cmake
    (cd src && CMAKE_TOOLCHAIN_FILE="$PWD/../no-gtest.cmake" bash -c "$1") >log.txt 2>&1
}

# converts_like_tested PROGRAM: PROGRAM converts the sample as the tested
# build does.
converts_like_tested() {
    cp "$source_dir/examples/demo.dt" expected.dt
    cp "$source_dir/examples/demo.dt" got.dt
    convert expected
    [ "$status" -eq 0 ] || fail "the tested build could not convert the sample (exit status $status: $err)"
    "$1" got || fail "$1 failed on the sample"
    cmp -s got.dt3 expected.dt3 || fail "$1 did not convert the sample as the tested build does"
}

new_case "the README's first command builds and converts the sample without the tests or GoogleTest"
command=$(doc_block "$source_dir/README.md" first-command)
if [ -z "$command" ]; then
    fail "no command after the marker first-command in README.md"
elif ! run_in_copy "$command"; then
    fail "the command failed: $command
$(tail -20 log.txt)"
else
    cp "$source_dir/examples/demo.dt" expected.dt
    convert expected
    [ "$status" -eq 0 ] || fail "the tested build could not convert the sample (exit status $status: $err)"
    cmp -s src/examples/demo.dt3 expected.dt3 ||
        fail "the command did not write the sample's conversion to examples/demo.dt3"
    # The program alone: no benchmark program is built.
    others=$(find src/build -type f -perm -u+x -name 'bench_*')
    [ -z "$others" ] || fail "the command built more than the program: $others"
fi
end_case

new_case "the README's install from source builds and installs without the tests or GoogleTest"
command=$(doc_block "$source_dir/README.md" install-from-source)
if [ -z "$command" ]; then
    fail "no command after the marker install-from-source in README.md"
elif ! DESTDIR="$work/stage" run_in_copy "$command"; then
    fail "the command failed: $command
$(tail -20 log.txt)"
else
    program=$(find "$work/stage" -path '*/bin/dt3conv' -type f)
    if [ -z "$program" ]; then
        fail "nothing installed into bin/ below DESTDIR: $(cd "$work/stage" 2>/dev/null && find . -type f)"
    else
        converts_like_tested "$program"
    fi
fi
end_case

summary
