#!/usr/bin/env bash
# The guide's Slurm recipe, run as it is printed against a real Slurm started
# here (tests/harness/slurm_cluster.sh: munged, slurmctld and three slurmd
# nodes in network namespaces of their own, every daemon under a time limit and
# stopped by its PID at the end, also on failure). Nodes n1 and n2 make the
# partition "good"; n1 and n3 the partition "broken", where n3 sees the trees
# read-only.
#
# Over a tree of awkward names, the job array must write every output byte
# for byte as dt3conv here writes it, and its final step end with status 0;
# on the broken partition, the final step must end with a status other than
# 0 and name every file not converted, the others converted exactly.
#
# usage: slurm.sh GUIDE DT3CONV DT3CONV_BATCH SCRIPT
# (SCRIPT: examples/slurm/convert-array.sh, which the guide names by its
# installed path)
set -u
. "$(dirname "$0")/../harness/lib.sh"
guide=$(realpath "$1")
script_source=$(realpath "$4")
start_work slurm
use_program "$(realpath "$2")"
cp "$(realpath "$3")" "$work/bin/dt3conv-batch"
. "$(dirname "$0")/../harness/awkward_tree.sh"

. "$(dirname "$0")/../harness/slurm_cluster.sh"
trap 'stop_slurm; chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# run_in TREE PARTITION COMMAND: runs COMMAND in TREE with sbatch sending
# the array to PARTITION, within a time limit; sets status and log.
run_in() {
    (cd "$1" && SBATCH_PARTITION=$2 PATH="$work/bin:$PATH" timeout 180 bash -c "$3") \
        >"$work/log.txt" 2>&1 </dev/null
    status=$?
    log=$(cat "$work/log.txt")
}

# slurm_case NAME PARTITION COMMAND [RERUN]: the case NAME: COMMAND, the
# the guide's, run over a fresh tree in $trees with sbatch sending the array to
# PARTITION. On good every output is as dt3conv here writes it and the
# status is 0; on broken the status is not 0 and every output missing is
# named, as the final step's list names it, and the others are exact. Then
# RERUN, the guide's rerun of what was left, on good, must convert the rest.
slurm_case() {
    local partition=$2 command=$3 rerun=${4:-} tree name input listed
    new_case "$1" || return 0
    servers_ready "$command" "Slurm command" || return 0
    tree=$trees/$partition
    rm -rf "$tree" "$work/case/reference"
    make_tree "$tree"
    cp -a "$tree" reference
    convert_here reference
    run_in "$tree" "$partition" "$command"
    # What the guide's command makes beside the outputs: the list of names
    # and the folder of the tasks' reports.
    [ -f "$tree/dt3conv.list" ] || fail "no list of names was made: $log"
    listed=()
    if [ -f "$tree/dt3conv-reports/not-converted" ]; then
        while IFS= read -r -d '' name; do
            listed+=("${name}3")
        done <"$tree/dt3conv-reports/not-converted"
    elif [ "$partition" = broken ]; then
        fail "the final step left no list of the files not converted: $log"
    fi
    # Set aside while the tree is compared, for the rerun.
    rm -rf "$work/aside"
    mkdir "$work/aside"
    mv "$tree/dt3conv.list" "$tree/dt3conv-reports" "$work/aside/" 2>/dev/null
    compare_tree "$tree" reference
    if [ "$partition" = good ]; then
        [ "$status" -eq 0 ] || fail "exit status $status: $log"
        [ "${#missing[@]}" -eq 0 ] ||
            fail "${#missing[@]} outputs missing, exit status $status: $(printf '%q ' "${missing[@]}")"
    else
        [ "${#missing[@]}" -gt 0 ] || fail "the read-only node converted nothing, or wrote anyway: $log"
        [ "$status" -ne 0 ] || fail "exit status 0 with ${#missing[@]} outputs missing"
        [ "$(printf '%s\0' "${missing[@]}" | sort -z | tr '\0' '\n')" = \
            "$(printf '%s\0' "${listed[@]}" | sort -z | tr '\0' '\n')" ] ||
            fail "the list of files not converted is not the list of outputs missing: $(printf '%q ' "${listed[@]}")"
        for name in "${missing[@]}"; do
            input=${name%3}
            case $input in
            *[![:print:]]*) input=$(printf '%q' "$input") ;;
            esac
            [[ $log == *"$input: not converted"* ]] || fail "$(printf %q "$name") is missing and not named: $log"
        done
    fi
    if [ -n "$rerun" ]; then
        mv "$work/aside"/* "$tree/"
        run_in "$tree" good "$rerun"
        [ "$status" -eq 0 ] || fail "the rerun: exit status $status: $log"
        rm -rf "$tree/dt3conv.list" "$tree/dt3conv.rerun" "$tree/dt3conv-reports"
        compare_tree "$tree" reference
        [ "${#missing[@]}" -eq 0 ] ||
            fail "after the rerun, ${#missing[@]} outputs missing: $(printf '%q ' "${missing[@]}")"
    fi
}

# --- The final step's counts, without the cluster --------------------------------
# The tasks of an array of 4 run here one after the other, as Slurm would
# start them (its variables set by hand), over four inputs, one of them
# missing; then the rows: what is done to the reports (a shell command in
# the tree), the count given to --collect, its status, the line it must
# print and the names it must list as not converted. A count that is not the array's, or a report of a task that
# an array of that count has not, is refused with status 2 before anything
# is written; before, a count of 3 collected the first three shares and
# ignored task 3's report.
while IFS='|' read -r change count expected line listed; do
    if new_case "--collect $count after an array of 4${change:+, then $change}"; then
        mkdir tree
        for name in a b c; do
            bytes "$H 41" >"tree/$name.dt"
        done
        printf '%s\0' a.dt b.dt missing.dt c.dt >tree/list
        for task in 0 1 2 3; do
            (cd tree && SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_COUNT=4 \
                PATH="$work/bin:$PATH" timeout 60 bash "$script_source" list reports) >/dev/null 2>&1
        done
        (cd tree && eval "$change")
        (cd tree && timeout 60 bash "$script_source" --collect "$count" list reports) >"$work/log.txt" 2>&1
        status=$?
        log=$(sed "s|^$script_source: ||" "$work/log.txt")
        [ "$status" -eq "$expected" ] && grep -qxF -- "$line" <<<"$log" ||
            fail "exit status $status, expected $expected and the line '$line': $log"
        if [ "$expected" -eq 2 ]; then
            expect_absent tree/reports/not-converted
        elif [ "$(tr '\0' ' ' <tree/reports/not-converted)" != "$listed " ]; then
            fail "not-converted: $(od -c tree/reports/not-converted)"
        fi
    fi
done <<'ROWS'
|4|1|missing.dt: not converted|missing.dt
|3|2|reports/task-3.names: the report of no task of an array of 3 (0 to 2)
rm reports/task-3.names|3|2|reports/task-0.names: written by an array of 4 tasks, not 3
|5|2|reports/task-0.names: written by an array of 4 tasks, not 5
rm reports/task-3.names|4|1|task 3 left no report: its whole share counts as not converted|missing.dt c.dt
printf 'a.dt\0' >reports/task-0.names|4|2|reports/task-0.names: holds no count of tasks
cp reports/task-1.names reports/task-07.names|4|2|reports/task-07.names: the report of no task of an array of 4 (0 to 3)
ROWS

start_slurm
command=$(doc_block "$guide" slurm-array)
rerun=$(doc_block "$guide" slurm-rerun)
command=${command//\/usr\/share\/doc\/dt3conv\/examples\/slurm\/convert-array.sh/$script_source}
rerun=${rerun//\/usr\/share\/doc\/dt3conv\/examples\/slurm\/convert-array.sh/$script_source}
[ -n "$rerun" ] || rerun="echo no rerun in the guide; exit 1"
slurm_case "a job array over two nodes" good "$command"
slurm_case "a job array with one node that cannot write, and the rerun of what it left" broken "$command" "$rerun"

stop_slurm
summary
