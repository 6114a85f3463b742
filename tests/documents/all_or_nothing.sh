#!/usr/bin/env bash
# The recipe that converts data.dt all or nothing, as the README and the
# manual page print it, run in a folder that already holds the names a careless
# recipe would use (new.dt, new.dt3) and an old data.dt3: on success data.dt3
# is the new conversion, put on the disk before the rename; on any failure the
# status is not 0 and data.dt3 is as it was; either way the user's other files
# are untouched and nothing is left behind.
#
# usage: all_or_nothing.sh README PAGE DT3CONV
set -u
. "$(dirname "$0")/../harness/lib.sh"
readme=$(realpath "$1")
page=$(realpath "$2")
start_work recipe
use_program "$(realpath "$3")"

readme_recipe=$(doc_block "$readme" all-or-nothing)
# From the manual page as man shows it: the indented lines after the sentence
# that speaks of all or nothing, up to the blank line that ends them.
page_recipe=$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed -n '/all or nothing:/,$p' |
    awk '/^       [ ]+[^ ]/ { inside = 1; sub(/^              /, ""); print; next } inside { exit }')

input="$H 41 84 10 A9 33"
converted="$H 41 88 10 C1 33"
old="$H 6F 6C 64"
theirs="59 4F 55 52 53"

# setting_up: the folder as the user has it: the input, an old output, and
# files of theirs under the names a second name could take.
setting_up() {
    bytes "$input" >data.dt
    bytes "$old" >data.dt3
    bytes "$theirs" >new.dt
    bytes "$theirs" >new.dt3
}

# run_recipe COMMAND [PREFIX...]: runs COMMAND in bash, behind PREFIX, with the
# program under test first in PATH; sets status and log.
run_recipe() {
    local command=$1
    shift
    log=$("$@" env PATH="$work/bin:$PATH" bash -c "$command" 2>&1)
    status=$?
}

# nothing_else_changed: the user's files are as they were, and the recipe's
# folder is gone.
nothing_else_changed() {
    expect_unchanged new.dt "$theirs"
    expect_unchanged new.dt3 "$theirs"
    leftover=$(find . -mindepth 1 -not -name 'data.dt' -not -name 'data.dt3' -not -name 'new.dt' \
        -not -name 'new.dt3' -not -name trace.txt)
    [ -z "$leftover" ] || fail "left behind: $leftover"
}

for source in README "manual page"; do
    if [ "$source" = README ]; then recipe=$readme_recipe; else recipe=$page_recipe; fi
    if [ -z "$recipe" ] || ! grep -q 'dt3conv' <<<"$recipe"; then
        new_case "the $source prints the recipe"
        fail "no all-or-nothing recipe found in the $source"
        continue
    fi

    new_case "$source recipe: converts beside files named new.dt and new.dt3, on the disk before the rename"
    setting_up
    if command -v strace >/dev/null; then
        # LeakSanitizer cannot run under ptrace; the rest of a sanitizer
        # build can.
        run_recipe "$recipe" env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
            strace -f -qq -y -o trace.txt -e trace=fsync,fdatasync,rename,renameat,renameat2
    else
        fail "strace is not installed: the order of sync and rename cannot be checked"
        run_recipe "$recipe"
    fi
    [ "$status" -eq 0 ] || fail "the recipe failed (status $status): $log"
    expect_file data.dt3 "$converted"
    expect_unchanged data.dt "$input"
    [ "$(stat -c %h data.dt)" -eq 1 ] || fail "data.dt still has $(stat -c %h data.dt) links"
    nothing_else_changed
    if [ -f trace.txt ]; then
        synced=$(grep -n -E 'f(data)?sync\([0-9]+<[^>]*/new\.dt3>\) += 0' trace.txt | head -1 | cut -d: -f1)
        renamed=$(grep -n -E 'rename(at2?)?\(.*new\.dt3.*data\.dt3.*= 0' trace.txt | head -1 | cut -d: -f1)
        if [ -z "$synced" ] || [ -z "$renamed" ] || [ "$synced" -gt "$renamed" ]; then
            fail "the new output was not synced before the rename: $(cat trace.txt)"
        fi
    fi

    new_case "$source recipe: a failed conversion gives a failing status and keeps the old output"
    setting_up
    # More than a file-size limit of 1 KiB lets the program write.
    bytes "$H" >data.dt
    head -c 4096 /dev/zero | tr '\0' 'A' >>data.dt
    run_recipe "ulimit -f 1; $recipe"
    [ "$status" -ne 0 ] || fail "the recipe exited with status 0 though the conversion failed: $log"
    expect_unchanged data.dt3 "$old"
    nothing_else_changed

    new_case "$source recipe: a missing input gives a failing status and changes nothing"
    setting_up
    rm data.dt
    run_recipe "$recipe"
    [ "$status" -ne 0 ] || fail "the recipe exited with status 0 without an input: $log"
    expect_unchanged data.dt3 "$old"
    nothing_else_changed
done

summary
