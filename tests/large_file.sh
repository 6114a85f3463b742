#!/usr/bin/env bash
# A sparse input just over 4 GiB, with known tokens at both ends and across
# the 4 GiB offset and a two-byte token cut off at the very end, converts with
# the right length and the right bytes. Kept out of the quick suite (CTest
# label "large"): it writes a 4 GiB output.
#
# usage: large_file.sh DT3CONV
set -u
program=$(realpath "$1")
dir=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-large.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

four_gib=4294967296
length=$((four_gib + 9))
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# put OFFSET HEX...: writes bytes into big.dt at OFFSET.
put() {
    local offset=$1 pair
    shift
    for pair in "$@"; do printf "\\x$pair"; done |
        dd of=big.dt bs=1 seek="$offset" conv=notrunc status=none
}
# at FILE OFFSET COUNT: the bytes of FILE there, as hexadecimal pairs.
at() { dd if="$1" bs=1 skip="$2" count="$3" status=none | od -An -v -tx1 | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }

truncate -s "$length" big.dt
put 0 48 44 52 30 31
put $((four_gib - 1)) 9f 01        # a packed code whose operand lies past 4 GiB
put $((length - 4)) 41 05 07 9f    # ... a plain byte, a control code, a cut packed code

"$program" big 2>stderr.txt
status=$?
[ "$status" -eq 0 ] || fail "exit status $status: $(cat stderr.txt)"
[ ! -s stderr.txt ] || fail "success must be silent: $(cat stderr.txt)"
size=$(stat -c %s big.dt3 2>/dev/null || echo 0)
[ "$size" -eq $((length + 1)) ] || fail "output has $size bytes, expected $((length + 1)) (truncated at 4 GiB?)"
[ "$(at big.dt3 0 6)" = "48 44 52 30 31 00" ] || fail "head: $(at big.dt3 0 6)"
[ "$(at big.dt3 $((four_gib - 2)) 4)" = "00 bb 01 00" ] || fail "at 4 GiB: $(at big.dt3 $((four_gib - 2)) 4)"
[ "$(at big.dt3 $((length - 5)) 6)" = "00 41 05 07 bb 00" ] || fail "tail: $(at big.dt3 $((length - 5)) 6)"

if [ "$failures" -eq 0 ]; then
    echo "1 passed, 0 failed"
else
    echo "0 passed, 1 failed"
    exit 1
fi
