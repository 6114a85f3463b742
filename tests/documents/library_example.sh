#!/usr/bin/env bash
# The README's example of the library, built exactly as printed (its program,
# with the command after it) against an install of the library, converts
# every format case and a file of many pieces as dt3conv does, and fails on
# an input it cannot read; it compiles as C99 with no warning.
#
# usage: library_example.sh README LIBDIR DT3CONV
#
# LIBDIR is the install's folder of libraries, with the pkg-config file in
# its pkgconfig/.
set -u
. "$(dirname "$0")/../harness/lib.sh"
readme=$(realpath "$1")
libdir=$(realpath "$2")
dt3conv=$(realpath "$3")
start_work library_example
# The install as pkg-config and the loader find it.
export PKG_CONFIG_PATH=$libdir/pkgconfig LD_LIBRARY_PATH=$libdir

convert=$work/convert
if new_case "the example builds as printed against the install, and compiles as C99 with no warning"; then
    doc_block "$readme" "library example" >convert.c
    command=$(doc_block "$readme" "library example build")
    if [ ! -s convert.c ] || [ -z "$command" ]; then
        fail "no block after <!-- test: library example --> or <!-- test: library example build --> in $readme"
    elif ! log=$(bash -c "$command" 2>&1); then
        fail "the README's command failed: $command: $log"
    elif ! mv convert "$convert"; then
        fail "the README's command made no program convert: $command"
    fi
    flags=$(pkg-config --cflags dt3conv)
    # shellcheck disable=SC2086 # the flags are words
    log=$(${CC:-cc} -std=c99 -Wall -Wextra -Werror -c convert.c $flags 2>&1) ||
        fail "cc -std=c99 -Wall -Wextra -Werror failed: $log"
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
