#!/bin/bash
# Converts the .dt files named in a list on a Slurm job array, each task
# running dt3conv-batch -0 over its share of the names, and then tells which
# files were not converted.
#
# usage: sbatch --array=0-LAST [--wait] convert-array.sh LIST REPORTS [OPTION]...
#        convert-array.sh --collect TASKS LIST REPORTS
#
# LIST holds the names, each ended by a NUL byte, as find -print0 writes
# them; names relative to the folder sbatch was run in (Slurm starts each
# task there). REPORTS is a folder on storage that every node and the
# machine that collects see. The array's tasks must be numbered 0 to LAST
# in steps of 1; there are TASKS = LAST + 1 of them. Each OPTION goes to
# dt3conv-batch as it is (-u, -o DIR, --sync). Task K converts the
# names at positions K, K + TASKS, K + 2 * TASKS... of LIST, and when it is
# done leaves REPORTS/task-K.names: the array's size, as "tasks TASKS", then
# the names of its share that were not converted, each record NUL-ended
# (those dt3conv-batch names with --failed-names where it has that option;
# otherwise its whole share when dt3conv-batch failed). Its status is 1 when
# any was not converted, so sbatch --wait fails too.
#
# The final step, --collect, run once the array has ended, writes
# REPORTS/not-converted, the names of LIST that were not converted, NUL-ended
# and ready for a rerun, with the whole share of each task that left no
# report (it never ran, was killed or could not write it). It prints each of
# them on standard error ("NAME: not converted", NAME quoted as bash reads it
# back when it holds odd bytes) with their count, and exits with status 1
# when there is any, 0 when every file was converted, 2 for a usage error:
# also when TASKS is not the size that a report records, or REPORTS holds
# the report of a task that an array of TASKS has not (task-K.names, K not
# from 0 to TASKS - 1), before anything is written.
set -u

# share LIST TASK TASKS: writes the names of LIST at positions TASK, TASK +
# TASKS... to standard output, NUL-ended.
share() {
    local position=0 name
    while IFS= read -r -d '' name; do
        [ $((position % $3)) -ne "$2" ] || printf '%s\0' "$name"
        position=$((position + 1))
    done <"$1"
}

usage() {
    echo "usage: sbatch --array=0-LAST [--wait] $0 LIST REPORTS [OPTION]..." >&2
    echo "       $0 --collect TASKS LIST REPORTS" >&2
    exit 2
}

# refuse REPORT WHY: says that REPORT cannot be collected, and why, and
# ends with status 2.
refuse() {
    echo "$0: $1: $2" >&2
    exit 2
}

if [ "${1:-}" = --collect ]; then
    [ "$#" -eq 4 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage
    tasks=$2 list=$3 reports=$4
    [ -r "$list" ] || { echo "$0: $list: cannot be read" >&2; exit 1; }
    # Every report there is one of these tasks, and of an array of their
    # number: a count given wrong would leave shares out, or count others.
    for report in "$reports"/task-*.names; do
        [ -e "$report" ] || continue
        task=${report##*/task-}
        task=${task%.names}
        [[ $task =~ ^(0|[1-9][0-9]*)$ ]] && [ "$task" -lt "$tasks" ] ||
            refuse "$report" "the report of no task of an array of $tasks (0 to $((tasks - 1)))"
    done
    for report in "$reports"/task-*.names; do
        [ -e "$report" ] || continue
        size=""
        IFS= read -r -d '' size <"$report"
        [ "$size" = "tasks $tasks" ] || {
            [[ $size =~ ^tasks\ [0-9]+$ ]] || refuse "$report" "holds no count of tasks"
            refuse "$report" "written by an array of ${size#tasks } tasks, not $tasks"
        }
    done
    left=$reports/not-converted
    : >"$left.tmp" || exit 1
    for ((task = 0; task < tasks; task++)); do
        if [ -f "$reports/task-$task.names" ]; then
            # The names after the count.
            { IFS= read -r -d '' _ && cat; } <"$reports/task-$task.names"
        else
            echo "$0: task $task left no report: its whole share counts as not converted" >&2
            share "$list" "$task" "$tasks"
        fi
    done >"$left.tmp" && mv "$left.tmp" "$left" || exit 1
    count=0
    while IFS= read -r -d '' name; do
        case $name in
        *[![:print:]]*) printf '%q: not converted\n' "$name" >&2 ;;
        *) printf '%s: not converted\n' "$name" >&2 ;;
        esac
        count=$((count + 1))
    done <"$left"
    if [ "$count" -gt 0 ]; then
        echo "$0: $count files not converted, listed in $left" >&2
        exit 1
    fi
    exit 0
fi

[ "$#" -ge 2 ] || usage
list=$1 reports=$2
shift 2
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ] || [ "${SLURM_ARRAY_TASK_STEP:-1}" != 1 ]; then
    echo "$0: to be run as a task of a job array numbered in steps of 1 (sbatch --array=0-LAST)" >&2
    exit 2
fi
task=$((SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN))
tasks=$SLURM_ARRAY_TASK_COUNT
[ -r "$list" ] || { echo "$0: $list: cannot be read" >&2; exit 1; }
mkdir -p "$reports" || exit 1
report=$reports/task-$task.names
partial=$report.$$.tmp
names=$report.$$.list
# As many files at once as the task has processors (those given to it with
# --cpus-per-task, else those it may run on: all of its node's, where the
# cluster binds tasks to none), and the options given.
options=(-j "${SLURM_CPUS_PER_TASK:-0}" "$@")
if dt3conv-batch --help 2>/dev/null | grep -q -e '--failed-names'; then
    share "$list" "$task" "$tasks" | dt3conv-batch -0 -q "${options[@]}" --failed-names="$names"
    status=$?
    # Only a run that ended by itself, converting or not, lists all its
    # failures; otherwise the whole share is done again.
    [ "$status" -le 1 ] || share "$list" "$task" "$tasks" >"$names"
else
    share "$list" "$task" "$tasks" | dt3conv-batch -0 -q "${options[@]}"
    status=$?
    if [ "$status" -eq 0 ]; then
        : >"$names"
    else
        share "$list" "$task" "$tasks" >"$names"
    fi
fi || { rm -f "$names"; exit 1; }
# Written whole under another name and renamed: a report there is a
# finished one.
{ printf 'tasks %s\0' "$tasks" && cat "$names"; } >"$partial" && mv "$partial" "$report" ||
    { rm -f "$names" "$partial"; exit 1; }
[ ! -s "$names" ]
all_converted=$?
rm -f "$names"
exit "$all_converted"
