#!/usr/bin/env bash
# The README's example of the library, compiled exactly as printed with the C
# compiler against the build's header and shared library, converts every
# format case and a file of many pieces as dt3conv does, and fails on an
# input it cannot read.
#
# usage: library_example.sh README INCLUDE_DIR LIBRARY DT3CONV
set -u
. "$(dirname "$0")/lib.sh"
readme=$(realpath "$1")
include=$(realpath "$2")
library=$(realpath "$3")
dt3conv=$(realpath "$4")
start_work library_example

convert=$work/convert
if new_case "the example compiles as printed, with no warning"; then
    readme_block "$readme" "library example" >convert.c
    [ -s convert.c ] || fail "no block after <!-- test: library example --> in $readme"
    if ! log=$(${CC:-cc} -std=c99 -Wall -Wextra -Werror -o "$convert" convert.c -I"$include" \
        -L"$(dirname "$library")" -ldt3conv -Wl,-rpath,"$(dirname "$library")" 2>&1); then
        fail "cc failed: $log"
    fi
fi

if [ -x "$convert" ]; then
    new_case "it converts every format case"
    while IFS='|' read -r name input output; do
        bytes "$input" >case.dt
        if ! "$convert" case.dt case.dt3; then
            fail "$name: the example failed"
        elif [ "$(hex case.dt3)" != "$output" ]; then
            fail "$name: gave $(hex case.dt3), not $output"
        fi
    done < <(format_cases)
    end_case

    new_case "it converts a file of many pieces as dt3conv does"
    { head -c 100000 /dev/urandom; bytes "9F"; } >big.dt
    cp big.dt copy.dt
    "$dt3conv" copy || fail "dt3conv failed"
    "$convert" big.dt big.dt3 || fail "the example failed"
    cmp -s big.dt3 copy.dt3 || fail "the example's output differs from dt3conv's"
    end_case

    new_case "it fails on an input it cannot open"
    "$convert" missing.dt missing.dt3 2>err.txt && fail "the example succeeded without an input"
    grep -q '^convert: ' err.txt || fail "no message: $(cat err.txt)"
    end_case
fi

summary
