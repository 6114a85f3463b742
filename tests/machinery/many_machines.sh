#!/usr/bin/env bash
# The guide's recipes for converting many files on other machines, run as they
# are written against real hosts (tests/harness/hosts.sh: sshd instances on
# this machine, each with a home, a host key and a dt3conv of its own), which
# an ssh configuration made here calls by the guide's host names.
#
# Over a tree of inputs whose names hold every character that a shell or a
# file transfer may mangle, each recipe must write every output byte for byte
# as dt3conv here writes it, and nothing else, and leave nothing on the
# hosts. With one host that fails (for shared storage, one whose home and
# view of the tree are read-only; for streaming, which writes nothing there,
# one without the programs), it must exit with a status other than 0 and name
# every output not written; streaming must also convert as well with the
# read-only host, and count as not converted what a host that answers with
# nothing, or with a line of its own before the conversion, sends back.
# Streaming names each file not converted as the programs quote a name.
#
# usage: many_machines.sh GUIDE DT3CONV DT3CONV_BATCH
set -u
. "$(dirname "$0")/../harness/lib.sh"
guide=$(realpath "$1")
start_work machines
use_program "$(realpath "$2")"
cp "$(realpath "$3")" "$work/bin/dt3conv-batch"

. "$(dirname "$0")/../harness/hosts.sh"
trap 'stop_hosts; chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# The tree of awkward names, its reference conversion and its comparison.
. "$(dirname "$0")/../harness/awkward_tree.sh"

# run_recipe CONFIG COMMAND: runs COMMAND in $work/case/tree as the guide
# gives it, with the client configuration CONFIG; sets status and log.
run_recipe() {
    (cd tree && with_hosts "$1" timeout 120 bash -c "$2") >"$work/log.txt" 2>&1 </dev/null
    status=$?
    log=$(cat "$work/log.txt")
}

# --- The hosts ---------------------------------------------------------------
# Three good ones, one that cannot write and one without the programs; the
# guide's host1, host2 and localhost are three good ones, or one of them a
# bad one.
start_hosts a b c broken:read-only lost:no-program silent:no-output chatty:banner
client_config good a b c
client_config read-only a broken c
client_config lost a lost c
client_config silent a silent c
client_config chatty a chatty c

# quoted NAME: NAME as the programs quote it in their messages, asked of
# dt3conv-batch, which names a name that does not end in .dt.
quoted() {
    (cd "$work" && "$work/bin/dt3conv-batch" -- "$1" 2>&1 >/dev/null) |
        sed -n 's/^dt3conv-batch: \(.*\): Name does not end in \.dt$/\1/p'
}

# --- The recipes -------------------------------------------------------------

# recipe_case NAME CONFIG EXPECT COPIES COMMAND [old]: the case NAME: COMMAND
# run over the tree (make_tree, COPIES copies) with the client configuration
# CONFIG. With EXPECT good every output comes back, as dt3conv here writes
# it; with failing the status is not 0 and every output not written is named
# (": missing", or ": not converted" by a recipe that names each failure,
# which then names old outputs left as they were too); with old, every input
# has an output from an earlier run beforehand, which counts as there, yet
# the status still is not 0. Either way nothing else changes, and nothing
# sent to the hosts is left on them.
recipe_case() {
    local config=$2 expect=$3 copies=$4 command=$5 with_old=${6:-} input name left
    new_case "$1" || return 0
    # Only a machine where the hosts cannot start skips: one without the
    # packages fails.
    servers_ready "$command" command || return 0
    make_tree tree "$copies"
    cp -a tree reference
    convert_here reference
    if [ -n "$with_old" ]; then
        bytes "$H 41" >"$work/old.dt3"
        while IFS= read -r -d '' input; do
            cp "$work/old.dt3" "tree/${input%.dt}.dt3"
        done < <(cd tree && find . -type f -name '*.dt' -print0)
    fi
    run_recipe "$config" "$command"
    compare_tree tree reference
    if [ "$expect" = good ]; then
        [ "$status" -eq 0 ] || fail "exit status $status: $log"
        [ "${#missing[@]}${#old[@]}" = 00 ] ||
            fail "${#missing[@]} outputs missing, ${#old[@]} not written, exit status $status: $(printf '%q ' "${missing[@]}" "${old[@]}")"
    elif [ -n "$with_old" ]; then
        [ "${#old[@]}" -gt 0 ] || fail "the failing host converted nothing, or wrote anyway: $log"
        [ "$status" -ne 0 ] || fail "exit status 0 with ${#old[@]} outputs not written"
        if [[ $command == *"not converted"* ]]; then
            for name in "${old[@]}"; do
                [[ $log == *"$(quoted "$name"): not converted"* ]] || fail "$(printf %q "$name") was not written and not named: $log"
            done
        fi
    else
        [ "${#missing[@]}" -gt 0 ] || fail "the failing host converted nothing, or wrote anyway: $log"
        [ "$status" -ne 0 ] || fail "exit status 0 with ${#missing[@]} outputs missing"
        for name in "${missing[@]}"; do
            [[ $log == *"$name: missing"* || $log == *"$(quoted "$name"): not converted"* ]] ||
                fail "$(printf %q "$name") is missing and not named: $log"
        done
    fi
    left=$(cd "$work/hosts" && find . -path '*/home/*' -type f)
    [ -z "$left" ] || fail "files left on the hosts: $left"
}

# Each recipe is the guide's block of its marker.
stream=$(doc_block "$guide" many-machines-stream)
shared=$(doc_block "$guide" many-machines-shared)
# One copy of the names for the streaming, a connection's session by the
# file; shared storage deals out blocks of names, so it has enough of them
# for every machine to take some.
recipe_case "streaming to other machines" good good 1 "$stream"
# Nothing is written on the hosts, so one that cannot write converts too.
recipe_case "streaming to other machines, one of them read-only" read-only good 1 "$stream"
recipe_case "streaming to other machines, one of them without dt3conv-batch" lost failing 1 "$stream"
recipe_case "streaming to other machines, one of them without dt3conv-batch, over old outputs" lost failing 1 "$stream" old
recipe_case "streaming to other machines, one of them answering with nothing" silent failing 1 "$stream"
recipe_case "streaming to other machines, one of them printing a line first" chatty failing 1 "$stream"
recipe_case "shared storage" good good 6 "$shared"
recipe_case "shared storage, one machine read-only" read-only failing 6 "$shared"
recipe_case "shared storage, one machine read-only, over old outputs" read-only failing 6 "$shared" old

stop_hosts
summary
