#!/usr/bin/env bash
# A sparse input just over 4 GiB, with known tokens at both ends and across
# the 4 GiB offset and a two-byte token cut off at the very end, converts with
# the right length and the right bytes. Kept out of the quick suite (CTest
# label "large"): it writes a 4 GiB output.
#
# usage: large_file.sh DT3CONV [RUNNER...]
set -u
. "$(dirname "$0")/../harness/lib.sh"
start_end_to_end large "$0" "$@"
time_limit=1500

# put OFFSET HEX: writes the bytes HEX into big.dt at OFFSET.
put() { bytes "$2" | dd of=big.dt bs=1 seek="$1" conv=notrunc status=none; }

four_gib=4294967296
length=$((four_gib + 9))

if new_case "an input over 4 GiB"; then
    truncate -s "$length" big.dt
    put 0 "$H"
    put $((four_gib - 1)) "9F 01"     # a packed code whose operand lies past 4 GiB
    put $((length - 4)) "41 05 07 9F" # ... a plain byte, a control code, a cut packed code
    convert big
    expect_success
    size=$(stat -c %s big.dt3 2>/dev/null || echo 0)
    [ "$size" -eq $((length + 1)) ] || fail "output has $size bytes, expected $((length + 1)) (truncated at 4 GiB?)"
    [ "$(hex_at big.dt3 0 6)" = "$H 00" ] || fail "head: $(hex_at big.dt3 0 6)"
    [ "$(hex_at big.dt3 $((four_gib - 2)) 4)" = "00 BB 01 00" ] ||
        fail "at 4 GiB: $(hex_at big.dt3 $((four_gib - 2)) 4)"
    [ "$(hex_at big.dt3 $((length - 5)) 6)" = "00 41 05 07 BB 00" ] ||
        fail "tail: $(hex_at big.dt3 $((length - 5)) 6)"
fi

summary
