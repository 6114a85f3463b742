#!/usr/bin/env bash
# The README's first command (build, then convert the sample), run as it is
# written in a copy of the sources without the tests and where GoogleTest
# cannot be found: it needs a C++20 compiler and CMake, nothing else.
#
# usage: first_command.sh SOURCE_DIR DT3CONV
#
# DT3CONV, the program of the tested build, gives the expected output.
set -u
. "$(dirname "$0")/lib.sh"
source_dir=$(realpath "$1")
start_work first
use_program --in-place "$(realpath "$2")"

new_case "the README's first command builds and converts the sample without the tests or GoogleTest"
command=$(sed -n '/^Build, then convert the sample/,/^```$/p' "$source_dir/README.md" |
    sed -n '/^```sh$/,/^```$/{/^```/d;p}')
if [ -z "$command" ]; then
    fail "no command found after 'Build, then convert the sample' in README.md"
else
    mkdir src
    for entry in "$source_dir"/*; do
        case $(basename "$entry") in
        build* | tests) ;;
        *) cp -r "$entry" src/ ;;
        esac
    done
    rm -f src/examples/demo.dt3
    # CMake reads a toolchain file named in the environment before the
    # project: this one hides GoogleTest from find_package.
    echo 'set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)' >no-gtest.cmake
    if ! (cd src && CMAKE_TOOLCHAIN_FILE="$PWD/../no-gtest.cmake" bash -c "$command") >log.txt 2>&1; then
        fail "the command failed: $command
$(tail -20 log.txt)"
    else
        cp "$source_dir/examples/demo.dt" expected.dt
        convert expected
        [ "$status" -eq 0 ] || fail "the tested build could not convert the sample (exit status $status: $err)"
        cmp -s src/examples/demo.dt3 expected.dt3 ||
            fail "the command did not write the sample's conversion to examples/demo.dt3"
    fi
fi
end_case

summary
