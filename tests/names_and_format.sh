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
. "$(dirname "$0")/lib.sh"
start_end_to_end names-format "$0" "$@"

# --- The format, through the command line --------------------------------
rows=0
while IFS='|' read -r name input expected; do
    rows=$((rows + 1))
    new_case "format: $name"
    bytes "$input" >t.dt
    convert t
    expect_success
    expect_file t.dt3 "$expected"
    expect_unchanged t.dt "$input"
    end_case
done < <(format_cases)
if [ "$rows" -eq 0 ]; then
    new_case "format: the table"
    fail "no rows in $format_cases_file"
    end_case
fi

new_case "a large file crosses many buffers"
head -c 3000000 /dev/urandom >big.dt
convert big
expect_success
[ -f big.dt3 ] && [ "$(stat -c %s big.dt3)" -ge 3000000 ] || fail "output truncated"
end_case

# --- The base-name rule ----------------------------------------------------
H="48 44 52 30 31"

new_case "names: arguments are joined by single spaces"
bytes "$H 41" >"a b.dt"
convert a b
expect_success
expect_file "a b.dt3" "$H 41"
rm "a b.dt3"
convert "a b"
expect_success
expect_file "a b.dt3" "$H 41"
end_case

new_case "names: an empty argument leaves a leading space"
bytes "$H 42" >" x.dt"
convert "" x
expect_success
expect_file " x.dt3" "$H 42"
end_case

new_case "names: no arguments converts .dt"
bytes "$H 43" >.dt
convert
expect_success
expect_file .dt3 "$H 43"
end_case

new_case "names: the extension is added even after .dt"
bytes "$H 44" >data.dt.dt
convert data.dt
expect_success
expect_file data.dt.dt3 "$H 44"
expect_absent data.dt3
end_case

new_case "names: a directory part is kept"
mkdir dir
bytes "$H 45" >dir/x.dt
convert dir/x
expect_success
expect_file dir/x.dt3 "$H 45"
end_case

new_case "names: options are base names too"
bytes "$H 46" >"--help.dt"
convert --help
expect_success
expect_file "--help.dt3" "$H 46"
end_case

new_case "names: a wildcard pattern is expanded only on Windows"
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
end_case

# --- An existing output ------------------------------------------------------
new_case "existing output: a longer one is cut, in place"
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
end_case

summary
