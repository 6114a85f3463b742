#!/usr/bin/env bash
# The README's recipes for converting many files on this machine (xargs -P and
# GNU parallel), run as they are written over a tree of .dt files whose names
# have spaces, beside a folder named like an input, with the program of the
# tested build first in PATH: each input gets its own output beside it, and
# nothing else is converted.
#
# usage: many_files.sh README DT3CONV
set -u
. "$(dirname "$0")/lib.sh"
readme=$(realpath "$1")
start_work many
use_program "$(realpath "$2")"

# A file's input: the header, a plain byte that tells the files apart, a
# packed code; its output has the code re-encoded (84 -> 88).
inputs=("a" "my file" "sub/deep/b" "sub/with space/c" "sub/x.dt")
for name in many-files-xargs many-files-parallel; do
    new_case "the recipe $name"
    command=$(readme_block "$readme" "$name")
    if [ -z "$command" ]; then
        fail "no command after the marker $name in README.md"
        end_case
        continue
    fi
    mkdir -p sub/deep "sub/with space"
    i=0
    for input in "${inputs[@]}"; do
        bytes "48 44 52 30 31 $(printf '%02X' $((0x41 + i))) 84 10" >"$input.dt"
        i=$((i + 1))
    done
    echo "not a token stream" >notes.txt
    # A folder named like an input is not one.
    mkdir backup.dt
    if ! HOME=$work PATH="$work/bin:$PATH" bash -c "$command" >"$work/log.txt" 2>&1 </dev/null; then
        fail "the command failed: $command: $(cat "$work/log.txt")"
    fi
    i=0
    for input in "${inputs[@]}"; do
        expect_file "$input.dt3" "48 44 52 30 31 $(printf '%02X' $((0x41 + i))) 88 10"
        i=$((i + 1))
    done
    written=$(find . -name '*.dt3' | wc -l)
    [ "$written" -eq "${#inputs[@]}" ] || fail "$written outputs written for ${#inputs[@]} inputs: $(find . -name '*.dt3')"
    end_case
done

summary
