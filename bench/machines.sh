#!/usr/bin/env bash
# What copying files to other machines costs: the README's copy recipe, with
# two hosts on this machine's loopback (tests/hosts.sh), beside its recipe for
# this machine alone (GNU parallel, one job per processor), over the same
# trees: many small files and a few large ones, of random bytes after an
# ordinary header.
#
# usage: bash bench/machines.sh [SMALL_FILES] [SMALL_KIB] [LARGE_FILES] [LARGE_MIB] [ROUNDS]
#        (default 200 files of 64 KiB, 8 files of 64 MiB, 3 rounds)
#
# Builds the release program in build-bench/ and prints, for each tree, the
# median seconds of each recipe over ROUNDS rounds, every output removed
# before each timed run. The hosts share this machine's processors and disk
# with it, so the copy recipe can only lose here: what it shows is the cost of
# the copying itself, against the conversion it would take off this machine.
# Needs root (mount namespaces), sshd, rsync and GNU parallel.
set -u
cd "$(dirname "$0")/.." || exit 1
small_files=${1:-200}
small_kib=${2:-64}
large_files=${3:-8}
large_mib=${4:-64}
rounds=${5:-3}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build build-bench -j "$(nproc)" --target dt3conv >/dev/null || exit 1
. tests/lib.sh
start_work bench-machines
use_program build-bench/dt3conv
host_time_limit=3600
. tests/hosts.sh
trap 'stop_hosts; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
start_hosts a b
if [ -n "$reason" ]; then
    echo "bench/machines.sh: $reason" >&2
    exit 1
fi
client_config two a b

# recipe HEADING: the README's command under HEADING.
recipe() { readme_recipe README.md "$1"; }
copy=$(recipe "#### Copying to other machines")
here=$(recipe "With GNU parallel")
[ -n "$copy" ] && [ -n "$here" ] || { echo "bench/machines.sh: no recipe in README.md" >&2; exit 1; }

# seconds COMMAND: runs COMMAND in $work/tree with the hosts' configuration,
# its outputs removed before; prints its seconds. Returns 1 when it fails.
seconds() {
    local start end
    find "$work/tree" -name '*.dt3' -delete
    start=$(date +%s%N)
    (cd "$work/tree" && with_hosts two bash -c "$1") >"$work/log.txt" 2>&1 </dev/null || {
        echo "bench/machines.sh: the command failed: $1: $(cat "$work/log.txt")" >&2
        return 1
    }
    end=$(date +%s%N)
    echo "scale=2; ($end - $start) / 1000000000" | bc
}

# median: the median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-22s %-30s %10s\n' tree recipe "median s"
for tree in "$small_files $small_kib KiB" "$large_files $((large_mib * 1024)) KiB"; do
    read -r count kib _ <<<"$tree"
    rm -rf "$work/tree"
    mkdir -p "$work/tree"
    for i in $(seq 1 "$count"); do
        { bytes "$H"; head -c $((kib * 1024)) /dev/urandom; } >"$work/tree/file $i.dt"
    done
    for name in here copy; do
        times=()
        for _ in $(seq 1 "$rounds"); do
            times+=("$(seconds "${!name}")") || exit 1
        done
        case $name in
        here) label="this machine, GNU parallel" ;;
        copy) label="copying, two hosts" ;;
        esac
        printf '%-22s %-30s %10s\n' "$count x $kib KiB" "$label" "$(printf '%s\n' "${times[@]}" | median)"
    done
done
