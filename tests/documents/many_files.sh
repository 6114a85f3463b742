#!/usr/bin/env bash
# The recipes for converting many files on this machine, run as they are
# written: the README's (dt3conv-batch -r, find into dt3conv-batch -0, xargs
# -P and GNU parallel with one dt3conv a file) and the manual pages' examples,
# each over a tree of .dt files whose names have spaces, beside a folder named
# like an input, with the programs of the tested build first in PATH: each
# input gets its own output beside it, and nothing else is converted. Run as
# the unprivileged user over a tree with a folder it cannot read, each must
# fail: find, or the walk, fails there.
#
# usage: many_files.sh README DT3CONV DT3CONV_BATCH DT3CONV_PAGE DT3CONV_BATCH_PAGE
set -u
. "$(dirname "$0")/../harness/lib.sh"
readme=$(realpath "$1")
dt3conv_page=$(realpath "$4")
batch_page=$(realpath "$5")
start_work many
use_program "$(realpath "$3")"
use_program "$(realpath "$2")"

# page_recipe PAGE START: the example of manual page PAGE in the indented
# lines after the sentence holding START, as man shows it. (README's blocks
# are found by their markers, START their names.)
page_recipe() {
    MANWIDTH=200 man -l "$1" 2>/dev/null | sed -n "/$2/,\$p" |
        awk '/^       [ ]+[^ ]/ { inside = 1; sub(/^              /, ""); print; next } inside { exit }'
}

# A file's input: the header, a plain byte that tells the files apart, a
# packed code; its output has the code re-encoded (84 -> 88).
inputs=("a" "my file" "sub/deep/b" "sub/with space/c" "sub/x.dt")

# make_tree: the inputs, a file that is not one, a folder named like one.
make_tree() {
    local i=0 input
    mkdir -p sub/deep "sub/with space"
    for input in "${inputs[@]}"; do
        bytes "48 44 52 30 31 $(printf '%02X' $((0x41 + i))) 84 10" >"$input.dt"
        i=$((i + 1))
    done
    echo "not a token stream" >notes.txt
    mkdir backup.dt
}

while IFS='|' read -r source start; do
    case $source in
    README) command=$(doc_block "$readme" "$start") ;;
    dt3conv.1) command=$(page_recipe "$dt3conv_page" "$start") ;;
    dt3conv-batch.1) command=$(page_recipe "$batch_page" "$start") ;;
    esac
    if new_case "$source: the recipe '$start'"; then
        if [ -z "$command" ]; then
            fail "no command at '$start' in $source"
        else
            make_tree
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
        fi
    fi
    if new_case "$source: the recipe '$start' fails on a folder it cannot read"; then
        if [ -z "$command" ]; then
            fail "no command at '$start' in $source"
        else
            make_tree
            mkdir -p locked/inner
            bytes "$H 41" >locked/inner/hidden.dt
            chown -R "$unprivileged_id:$unprivileged_id" . 2>/dev/null
            chmod 000 locked
            as_user env HOME="$work/case" PATH="$work/bin:$PATH" bash -c "$command" >"$work/log.txt" 2>&1 </dev/null
            status=$?
            [ "$status" -ne 0 ] || fail "exit status 0 with a folder unread: $(cat "$work/log.txt")"
            chmod 755 locked
        fi
    fi
done <<'CASES'
README|many-files-batch
README|many-files-batch-null
README|many-files-xargs
README|many-files-parallel
dt3conv.1|several at once, in one process
dt3conv-batch.1|through find
CASES

summary
