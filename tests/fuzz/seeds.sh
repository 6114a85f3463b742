#!/usr/bin/env bash
# Writes the fuzzer's seed inputs into DIR: the input of every row of the table
# of format cases (tests/format_cases.txt), in a file named after the row.
#
# usage: seeds.sh DIR
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
dir=$1
mkdir -p "$dir"
while IFS='|' read -r name input _; do
    bytes "$input" >"$dir/$(seed_name "$name")"
done < <(format_cases)
