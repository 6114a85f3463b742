#!/usr/bin/env bash
# What converting on other machines costs: the streaming recipe of
# doc/many-machines.md (each file through dt3conv-batch -c on one of two hosts
# on this machine's loopback, tests/harness/hosts.sh) beside the copy recipe it
# replaced (each file sent with rsync, converted there, fetched back), and
# beside this machine alone: README.md's GNU parallel recipe (one dt3conv a
# file, one job per processor) and dt3conv-batch -r; and beside the guide's
# recipes for a tree that other machines see too: shared storage through GNU
# parallel on the two hosts and this machine, and the Slurm job array (four
# tasks on two nodes of a cluster started here,
# tests/harness/slurm_cluster.sh). Over the same trees: many small files and a
# few large ones, of random bytes after an ordinary header.
#
# usage: bash bench/machines.sh [SMALL_FILES] [SMALL_KIB] [LARGE_FILES] [LARGE_MIB] [ROUNDS]
#        (default 200 files of 64 KiB, 8 files of 64 MiB, 3 rounds)
#
# Builds the release programs in build-bench/ and prints, for each tree, the
# median seconds of each recipe over ROUNDS rounds, every output removed
# before each timed run, and the ratio of the streaming to the copying. The
# hosts share this machine's processors and disk with it, so the recipes
# that use them can only lose here: what they show is the cost of moving the
# files, against the conversion they would take off this machine. Needs root
# (mount namespaces), sshd, rsync and GNU parallel.
set -u
cd "$(dirname "$0")/.." || exit 1
small_files=${1:-200}
small_kib=${2:-64}
large_files=${3:-8}
large_mib=${4:-64}
rounds=${5:-3}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build build-bench -j "$(nproc)" --target dt3conv dt3conv-batch >/dev/null || exit 1
command -v rsync >/dev/null || { echo "bench/machines.sh: the copy recipe needs rsync" >&2; exit 1; }
. tests/harness/lib.sh
start_work bench-machines
use_program build-bench/dt3conv
cp build-bench/dt3conv-batch "$work/bin/"
host_time_limit=3600
daemon_time_limit=3600
. tests/harness/hosts.sh
. tests/harness/slurm_cluster.sh
trap 'stop_slurm; stop_hosts; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
start_hosts a b
if [ -n "$reason" ]; then
    echo "bench/machines.sh: $reason" >&2
    exit 1
fi
client_config two a b
start_slurm
if [ -n "$reason" ]; then
    echo "bench/machines.sh: $reason" >&2
    exit 1
fi

# recipe FILE NAME: the block of the marker NAME in FILE.
recipe() { doc_block "$1" "$2"; }
stream=$(recipe doc/many-machines.md many-machines-stream)
here=$(recipe README.md many-files-parallel)
batch=$(recipe README.md many-files-batch)
shared=$(recipe doc/many-machines.md many-machines-shared)
slurm_array=$(recipe doc/many-machines.md slurm-array)
slurm_array=${slurm_array//\/usr\/share\/doc\/dt3conv\/examples\/slurm\/convert-array.sh/$PWD/examples/slurm/convert-array.sh}
# The copy recipe as it was given before the streaming one.
copy=$(cat <<'EOF'
find . -type f -name '*.dt' -print0 |
    RSYNC_OLD_ARGS=1 parallel -0 --jobs 8 --sshlogin host1,host2 --workdir ... \
        --transferfile {} --return {.}.dt3 --cleanup dt3conv {.}
EOF
)
[ -n "$stream" ] && [ -n "$here" ] && [ -n "$batch" ] && [ -n "$shared" ] && [ -n "$slurm_array" ] ||
    { echo "bench/machines.sh: a recipe is missing from README.md or doc/many-machines.md" >&2; exit 1; }

# seconds COMMAND: runs COMMAND in $trees/tree with the hosts' configuration,
# its outputs removed before; prints its seconds. Returns 1 when it fails.
seconds() {
    local start end
    find "$trees/tree" -name '*.dt3' -delete
    rm -rf "$trees/tree/dt3conv.list" "$trees/tree/dt3conv-reports"
    start=$(date +%s%N)
    (cd "$trees/tree" && with_hosts two bash -c "$1") >"$work/log.txt" 2>&1 </dev/null || {
        echo "bench/machines.sh: the command failed: $1: $(cat "$work/log.txt")" >&2
        return 1
    }
    end=$(date +%s%N)
    echo "scale=3; ($end - $start) / 1000000000" | bc
}

# median: the median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-22s %-34s %10s\n' tree recipe "median s"
for tree in "$small_files $small_kib KiB" "$large_files $((large_mib * 1024)) KiB"; do
    read -r count kib _ <<<"$tree"
    rm -rf "$trees/tree"
    mkdir -p "$trees/tree"
    for i in $(seq 1 "$count"); do
        { bytes "$H"; head -c $((kib * 1024)) /dev/urandom; } >"$trees/tree/file $i.dt"
    done
    declare -A medians=()
    for name in batch here shared slurm_array stream copy; do
        times=()
        for _ in $(seq 1 "$rounds"); do
            times+=("$(seconds "${!name}")") || exit 1
        done
        case $name in
        batch) label="this machine, dt3conv-batch -r" ;;
        here) label="this machine, GNU parallel" ;;
        shared) label="shared, two hosts and this one" ;;
        slurm_array) label="Slurm, four tasks on two nodes" ;;
        stream) label="streaming, two hosts" ;;
        copy) label="copying, two hosts" ;;
        esac
        medians[$name]=$(printf '%s\n' "${times[@]}" | median)
        printf '%-22s %-34s %10s\n' "$count x $kib KiB" "$label" "${medians[$name]}"
    done
    printf '%-22s %-34s %10s\n' "$count x $kib KiB" "streaming / copying" \
        "$(echo "scale=3; ${medians[stream]} / ${medians[copy]}" | bc)"
done
