#!/usr/bin/env bash
# The README's first command (build, then convert the sample), run as it is
# written in a copy of the sources without the tests and where GoogleTest
# cannot be found: it needs a C++20 compiler and CMake, nothing else.
#
# usage: first_command.sh SOURCE_DIR DT3CONV
#
# DT3CONV, the program of the tested build, gives the expected output.
set -u
source_dir=$(realpath "$1")
dt3conv=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-first.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

command=$(sed -n '/^Build, then convert the sample/,/^```$/p' "$source_dir/README.md" |
    sed -n '/^```sh$/,/^```$/{/^```/d;p}')
[ -n "$command" ] || fail "no command found after 'Build, then convert the sample' in README.md"

mkdir "$work/src"
for entry in "$source_dir"/*; do
    case $(basename "$entry") in
    build* | tests) ;;
    *) cp -r "$entry" "$work/src/" ;;
    esac
done
rm -f "$work/src/examples/demo.dt3"
# CMake reads a toolchain file named in the environment before the project:
# this one hides GoogleTest from find_package.
echo 'set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)' >"$work/no-gtest.cmake"

(cd "$work/src" && CMAKE_TOOLCHAIN_FILE="$work/no-gtest.cmake" bash -c "$command") >"$work/log.txt" 2>&1 ||
    fail "the command failed: $command
$(tail -20 "$work/log.txt")"
cp "$source_dir/examples/demo.dt" "$work/expected.dt"
"$dt3conv" "$work/expected" || fail "the tested build could not convert the sample"
cmp -s "$work/src/examples/demo.dt3" "$work/expected.dt3" ||
    fail "the command did not write the sample's conversion to examples/demo.dt3"
echo "first command: built and converted the sample without the tests or GoogleTest"
