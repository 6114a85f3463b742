#!/usr/bin/env bash
# Writes the fuzzer's seed inputs into DIR: the input of every row of the table
# of format cases (tests/harness/format_cases.txt), in a file named after the
# row; and inputs long enough to be written behind in the fuzz build (from
# 12288 bytes, DT3CONV_WRITE_BEHIND_FROM in CMakeLists.txt), which libFuzzer
# would not grow to by itself in a short run: a header, then the token streams
# of the format cases one after another, repeated to each length, then a last
# byte that differs from seed to seed, a plain one or a lead. One is a byte
# short of the threshold, the rest past it, up to the 64 KiB that check.sh lets
# the fuzzer reach (-max_len).
#
# usage: seeds.sh DIR
set -euo pipefail
. "$(dirname "$0")/../harness/lib.sh"
dir=$1
mkdir -p "$dir"
: >"$dir/tokens"
while IFS='|' read -r name input _; do
    bytes "$input" >"$dir/$(seed_name "$name")"
    read -ra pairs <<<"$input"
    [ "${#pairs[@]}" -le 5 ] || bytes "${pairs[*]:5}" >>"$dir/tokens"
done < <(format_cases)
while [ "$(wc -c <"$dir/tokens")" -lt 65536 ]; do
    cat "$dir/tokens" "$dir/tokens" >"$dir/twice" && mv "$dir/twice" "$dir/tokens"
done
for row in "12287 41" "12288 9F" "12289 41" "20000 05" "40000 85" "65536 7E"; do
    read -r length last <<<"$row"
    { bytes "$H"; head -c $((length - 6)) "$dir/tokens"; bytes "$last"; } >"$dir/long input, $length bytes"
done
rm "$dir/tokens"
