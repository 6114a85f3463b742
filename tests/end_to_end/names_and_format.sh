#!/usr/bin/env bash
# End-to-end cases of the built program: the format cases through the command
# line, the base-name rule and an existing output updated in place. Each case
# runs in a fresh folder and names the fault it would catch.
#
# usage: names_and_format.sh DT3CONV [RUNNER...]
#
# RUNNER runs the program: for a Windows build Wine (cmake/wine-run.sh), for
# an aarch64 build qemu-aarch64 (user-mode emulation).
set -u
. "$(dirname "$0")/../harness/lib.sh"
start_end_to_end names-format "$0" "$@"

# --- The format, through the command line --------------------------------
rows=0
while IFS='|' read -r name input expected; do
    rows=$((rows + 1))
    if new_case "format: $name"; then
        bytes "$input" >t.dt
        convert t
        expect_success
        expect_file t.dt3 "$expected"
        expect_unchanged t.dt "$input"
    fi
done < <(format_cases)
if [ "$rows" -eq 0 ] && new_case "format: the table"; then
    fail "no rows in $format_cases_file"
fi

# A large input whose conversion is known by construction: the token streams
# of the format cases that end on a whole token (their output as long as their
# input), one after another, repeated past 3,000,000 bytes, then a packed code
# cut by the end of the input. Both files grow by doubling, and are cut to the
# same whole number of repetitions. A repetition is a few dozen bytes, so the
# ends of the windows and of the kernels' blocks fall at ever other places
# among its tokens, inside runs of leads and lead-like operands too.
if new_case "a large file crosses many windows, byte for byte"; then
    while IFS='|' read -r name input expected; do
        read -ra in_bytes <<<"$input"
        read -ra out_bytes <<<"$expected"
        if [ "${#in_bytes[@]}" -gt 5 ] && [ "${#out_bytes[@]}" -eq "${#in_bytes[@]}" ]; then
            bytes "${in_bytes[*]:5}" >>unit.in
            bytes "${out_bytes[*]:5}" >>unit.out
        fi
    done < <(format_cases)
    unit=$(wc -c <unit.in)
    if [ "$unit" -lt 16 ] || [ "$(wc -c <unit.out)" -ne "$unit" ]; then
        fail "the format cases give a repeated unit of $unit bytes, not enough to build on"
    else
        repeats=$(((3000000 + unit - 1) / unit))
        for side in in out; do
            cp "unit.$side" "body.$side"
            while [ "$(wc -c <"body.$side")" -lt $((repeats * unit)) ]; do
                cat "body.$side" "body.$side" >twice && mv twice "body.$side"
            done
        done
        { bytes "$H"; head -c $((repeats * unit)) body.in; bytes 9F; } >big.dt
        { bytes "$H"; head -c $((repeats * unit)) body.out; bytes "BB 00"; } >expected.dt3
        convert big
        expect_success
        if [ ! -f big.dt3 ]; then
            fail "big.dt3 was not written"
        elif ! difference=$(cmp big.dt3 expected.dt3 2>&1); then
            fail "big.dt3 is not the conversion ($(wc -c <big.dt3) bytes, expected $(wc -c <expected.dt3)): $difference"
        fi
    fi
fi

# --- The base-name rule ----------------------------------------------------
if new_case "names: arguments are joined by single spaces"; then
    bytes "$H 41" >"a b.dt"
    convert a b
    expect_success
    expect_file "a b.dt3" "$H 41"
    rm "a b.dt3"
    convert "a b"
    expect_success
    expect_file "a b.dt3" "$H 41"
fi

if new_case "names: an empty argument leaves a leading space"; then
    bytes "$H 42" >" x.dt"
    convert "" x
    expect_success
    expect_file " x.dt3" "$H 42"
fi

if new_case "names: no arguments converts .dt"; then
    bytes "$H 43" >.dt
    convert
    expect_success
    expect_file .dt3 "$H 43"
fi

if new_case "names: the extension is added even after .dt"; then
    bytes "$H 44" >data.dt.dt
    convert data.dt
    expect_success
    expect_file data.dt.dt3 "$H 44"
    expect_absent data.dt3
fi

if new_case "names: a directory part is kept"; then
    mkdir dir
    bytes "$H 45" >dir/x.dt
    convert dir/x
    expect_success
    expect_file dir/x.dt3 "$H 45"
fi

if new_case "names: options are base names too"; then
    bytes "$H 46" >"--help.dt"
    convert --help
    expect_success
    expect_file "--help.dt3" "$H 46"
fi

if new_case "names: a wildcard pattern is expanded only on Windows"; then
    if [ "$windows" -eq 1 ]; then
        # The C runtime expands the pattern into the matching names, which are
        # then joined like any other arguments.
        : >x1
        : >x2
        bytes "$H 47" >"x1 x2.dt"
        convert "x?"
        expect_success
        expect_file "x1 x2.dt3" "$H 47"
    else
        # Here the shell expands patterns; a quoted one reaches the program as it is.
        bytes "$H 47" >"x?.dt"
        convert "x?"
        expect_success
        expect_file "x?.dt3" "$H 47"
    fi
fi

# --- An existing output ------------------------------------------------------
if new_case "existing output: a longer one is cut, in place"; then
    bytes "$H 41" >t.dt
    bytes "FF FF FF FF FF FF FF FF FF FF FF FF" >t.dt3
    chmod 640 t.dt3
    ln t.dt3 link.dt3
    inode=$(stat -c %i t.dt3)
    convert t
    expect_success
    expect_file t.dt3 "$H 41"
    [ "$(stat -c %i t.dt3)" = "$inode" ] || fail "the output was replaced, not updated in place"
    [ "$(stat -c %a t.dt3)" = 640 ] || fail "the output lost its permissions"
    expect_file link.dt3 "$H 41"
fi

summary
