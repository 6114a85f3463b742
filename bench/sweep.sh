#!/usr/bin/env bash
# Whole outputs across the layouts of a migration and the file systems at
# hand: dt3conv-batch with one job, three and N (one a processor), the build
# before whole outputs with the same jobs, and cp -r, over the same trees,
# first making every output new, then over the outputs already there.
#
# usage: bash bench/sweep.sh [ROUNDS] [SCALE]
#        (default 5 rounds; SCALE, default 100, is the percentage of the
#        layouts' sizes below)
#
# The layouts, of hard links of one text-like input (bench_make_tree):
#   flat     20,000 files of 1 KiB in one folder;
#   folders  20 folders of 500 files of 1 KiB;
#   large    1,000 files of 256 KiB in one folder;
#   tree     200 folders of 50 files of 4 KiB
# (SCALE shrinks the files of a folder, and for `tree` the folders;
# BENCH_LAYOUTS names those to measure, default all four).
# The file systems: tmpfs (/dev/shm, or one mounted here as root), ext4
# (BENCH_DISK_DIR, default /var/tmp, when it is ext4; else an image as
# below), and xfs and btrfs on images on a loop device (in BENCH_DISK_DIR),
# made and removed here when the run is root's and mkfs.xfs, mkfs.btrfs and
# losetup are there; a file system that cannot be had is skipped, saying so.
# BENCH_FILE_SYSTEMS names those to measure (default "tmpfs ext4 xfs btrfs").
#
# The commands, each in turn within a round, one further on each round:
# batchJ, `dt3conv-batch -q -j J -r TREE`; beforeJ, the same with
# BENCH_BASELINE_BATCH, another build (the one before whole outputs, which
# wrote in place), when given; cp, `cp -rT INPUTS COPY` (`--reflink=never` on
# xfs and btrfs, whose plain cp clones), INPUTS a second tree of the same
# inputs with no outputs, so that cp copies as many files as are converted.
# For new outputs every output and the copy are removed before each timed
# run; over old ones they are left from the run before (made once first). Before each timed run `sync` puts
# what the last one left on disk, outside the timing. First the outputs of
# each build must all be dt3conv's, or there are no figures. Printed: the
# medians of the wall times, then their ratios side by side. N is
# BENCH_JOBS, default the processors.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
scale=${2:-100}
[ "$rounds" -ge 1 ] || { echo "ROUNDS must be at least 1" >&2; exit 2; }
[ "$scale" -ge 1 ] || { echo "SCALE must be at least 1" >&2; exit 2; }

if [ -z "${BENCH_TOOLS:-}" ]; then
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDT3CONV_BENCH=ON >/dev/null
    cmake --build build-bench -j "$(nproc)" --target dt3conv dt3conv-batch bench_make_data \
        bench_measure bench_make_tree >/dev/null
fi
build=${BENCH_TOOLS:-$(pwd)/build-bench}
tools=$build/bench
dt3conv=$build/dt3conv
batch=$build/dt3conv-batch
baseline=${BENCH_BASELINE_BATCH:-}
jobs=${BENCH_JOBS:-$(nproc)}
file_systems=${BENCH_FILE_SYSTEMS:-tmpfs ext4 xfs btrfs}
disk_parent=${BENCH_DISK_DIR:-/var/tmp}

job_counts=(1)
[ "$jobs" -le 3 ] || job_counts+=(3)
[ "$jobs" -le 1 ] || job_counts+=("$jobs")
commands=()
for j in "${job_counts[@]}"; do commands+=("batch$j"); done
if [ -n "$baseline" ]; then
    for j in "${job_counts[@]}"; do commands+=("before$j"); done
fi
commands+=(cp)

# scaled COUNT: COUNT * SCALE / 100, at least 1.
scaled() { local n=$(($1 * scale / 100)); echo $((n > 0 ? n : 1)); }
# The layouts: name, folders (0: the files in the tree itself), files a
# folder, bytes a file.
layouts=()
for layout in "flat 0 $(scaled 20000) 1024" "folders 20 $(scaled 500) 1024" \
    "large 0 $(scaled 1000) 262144" "tree $(scaled 200) 50 4096"; do
    [[ " ${BENCH_LAYOUTS:-flat folders large tree} " != *" ${layout%% *} "* ]] || layouts+=("$layout")
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# What is made here, undone on exit: mounts, loop devices, folders, images.
mounts=() devices=() made=()
cleanup() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[i]}" 2>/dev/null || true; done
    for device in "${devices[@]}"; do losetup -d "$device" 2>/dev/null || true; done
    for path in "${made[@]}"; do rm -rf "$path"; done
}
trap cleanup EXIT

# The bytes a file system needs for the largest layout: its outputs and
# the copy, in blocks of 4 KiB, with half as much more.
needed=0
for layout in "${layouts[@]}"; do
    read -r _ folders files size <<<"$layout"
    count=$((files * (folders > 0 ? folders : 1)))
    bytes=$((2 * count * ((size + 4095) / 4096 * 4096) + 2 * size * (count / 10000 + 1)))
    [ "$bytes" -le "$needed" ] || needed=$bytes
done
needed=$((needed + needed / 2 + 67108864))
available() { df -P -B1 "$1" 2>/dev/null | awk 'NR == 2 { print $4 }'; }

# on_image KIND: sets `where` to a folder on a new file system of KIND on a
# loop device over a sparse image in BENCH_DISK_DIR; to nothing, saying why,
# when it cannot be made.
on_image() {
    # Twice what the layouts need, and half a GiB more: a copy over an old
    # one on btrfs takes new blocks before it frees the old.
    local kind=$1 image mount device size=$((2 * needed + 536870912))
    where=""
    if [ "$(id -u)" -ne 0 ]; then
        echo "$kind: skipped, an image of it needs root" >&2
        return
    fi
    if ! command -v "mkfs.$kind" >/dev/null || ! command -v losetup >/dev/null; then
        echo "$kind: skipped, mkfs.$kind or losetup is missing" >&2
        return
    fi
    if ! [ "$(available "$disk_parent")" -ge "$size" ] 2>/dev/null; then
        echo "$kind: skipped, $disk_parent has no room for its image of $size bytes" >&2
        return
    fi
    image=$(mktemp "$disk_parent/dt3conv-sweep-$kind.XXXXXX")
    made+=("$image")
    truncate -s "$size" "$image"
    if ! device=$(losetup -f --show --direct-io=on "$image" 2>/dev/null); then
        echo "$kind: skipped, no loop device could be set up" >&2
        return
    fi
    devices+=("$device")
    mount=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-sweep-$kind.XXXXXX")
    made+=("$mount")
    local options=()
    [ "$kind" != xfs ] || options=(-f)
    [ "$kind" != btrfs ] || options=(-f)
    [ "$kind" != ext4 ] || options=(-F -E lazy_itable_init=0,lazy_journal_init=0)
    if ! "mkfs.$kind" -q "${options[@]}" "$device" >/dev/null 2>&1 || ! mount "$device" "$mount"; then
        echo "$kind: skipped, the image could not be made or mounted" >&2
        return
    fi
    mounts+=("$mount")
    where=$mount
}

# folder_on KIND: sets `where` to a folder to measure KIND in, or to nothing,
# saying why.
folder_on() {
    local kind=$1 parent
    where=""
    case $kind in
    tmpfs)
        if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
            [ "$(available /dev/shm)" -ge "$needed" ] 2>/dev/null; then
            where=$(mktemp -d /dev/shm/dt3conv-sweep.XXXXXX)
            made+=("$where")
        elif [ "$(id -u)" -eq 0 ]; then
            parent=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-sweep-tmpfs.XXXXXX")
            made+=("$parent")
            if mount -t tmpfs -o size="$needed" tmpfs "$parent"; then
                mounts+=("$parent")
                where=$parent
            else
                echo "tmpfs: skipped, none could be mounted" >&2
            fi
        else
            echo "tmpfs: skipped, /dev/shm is none or too small, and mounting one needs root" >&2
        fi
        ;;
    ext4)
        if [ "$(df --output=fstype "$disk_parent" 2>/dev/null | tail -n 1)" = ext4 ] &&
            [ "$(available "$disk_parent")" -ge "$needed" ] 2>/dev/null; then
            where=$(mktemp -d "$disk_parent/dt3conv-sweep.XXXXXX")
            made+=("$where")
        else
            on_image ext4
        fi
        ;;
    xfs | btrfs) on_image "$kind" ;;
    *) echo "$kind: skipped, not a file system this benchmark knows" >&2 ;;
    esac
}

# run_command NAME ROOT COPY_OPTION: command NAME over the tree ROOT; prints
# "seconds rss user system".
run_command() {
    local name=$1 root=$2 reflink=$3
    case $name in
    batch*) "$tools/bench_measure" "$batch" -q -j "${name#batch}" -r "$root" ;;
    before*) "$tools/bench_measure" "$baseline" -q -j "${name#before}" -r "$root" ;;
    cp) "$tools/bench_measure" cp -rT $reflink "$root.inputs" "$root.copy" ;;
    esac
}

# check_outputs ROOT COUNT REFERENCE NAME: every one of the COUNT outputs
# below ROOT is the file REFERENCE, or the run stops.
check_outputs() {
    local found wanted
    found=$(find "$1" -name '*.dt3' -print0 | xargs -0 -r sha256sum | awk '{ print $1 }' | sort | uniq -c |
        awk '{ print $1, $2 }')
    wanted="$2 $(sha256sum <"$3" | awk '{ print $1 }')"
    [ "$found" = "$wanted" ] || { echo "$4 wrote other outputs than dt3conv: no figures" >&2; exit 1; }
}

# measure_layout DIR KIND LAYOUT: the medians of every command over one
# layout in DIR, new outputs and over old ones, appended to $dir/medians
# as "LAYOUT MODE SECONDS..." in the order of the commands.
measure_layout() {
    local dir=$1 kind=$2 name folders files size root mode round i command times reflink=""
    read -r name folders files size <<<"$3"
    [ "$kind" != xfs ] && [ "$kind" != btrfs ] || reflink=--reflink=never
    root=$dir/$name
    "$tools/bench_make_data" text "$size" "$dir/input"
    "$tools/bench_make_tree" "$dir/input" "$root" "$folders" "$files"
    "$tools/bench_make_tree" "$dir/input" "$root.inputs" "$folders" "$files"
    cp "$dir/input" "$dir/reference.dt"
    (cd "$dir" && "$dt3conv" reference)
    local count=$((files * (folders > 0 ? folders : 1)))
    for mode in new over; do
        for command in "${commands[@]}"; do : >"$dir/times-$command"; done
        if [ "$mode" = over ]; then
            "$batch" -q -r "$root"
            cp -rT $reflink "$root.inputs" "$root.copy"
        fi
        for ((round = 1; round <= rounds; round++)); do
            for ((i = 0; i < ${#commands[@]}; i++)); do
                command=${commands[(i + round) % ${#commands[@]}]}
                if [ "$mode" = new ]; then
                    find "$root" -name '*.dt3' -delete
                    rm -rf "$root.copy"
                fi
                sync
                run_command "$command" "$root" "$reflink" >>"$dir/times-$command"
                if [ "$round" -eq 1 ] && [ "$command" != cp ]; then
                    # Correctness first: the figures mean nothing if the outputs differ.
                    check_outputs "$root" "$count" "$dir/reference.dt3" "$command"
                fi
            done
        done
        times=""
        for command in "${commands[@]}"; do
            times+=" $(cut -d' ' -f1 <"$dir/times-$command" | median)"
        done
        echo "$name $mode$times" >>"$dir/medians"
    done
    rm -rf "$root" "$root".* "$dir/input" "$dir"/reference.* "$dir"/times-*
}

described=""
for layout in "${layouts[@]}"; do
    read -r name folders files size <<<"$layout"
    described+="$name ${folders/#0/1} x $files x $((size / 1024)) KiB, "
done
echo "whole outputs: ${described}median of $rounds rounds, N = $jobs${baseline:+; beforeJ is $baseline}"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | sed 's/^ //'), $(uname -sr)"
for kind in $file_systems; do
    folder_on "$kind"
    [ -n "$where" ] || continue
    dir=$where
    : >"$dir/medians"
    for layout in "${layouts[@]}"; do
        measure_layout "$dir" "$kind" "$layout"
    done
    echo
    echo "$kind ($(df --output=source "$dir" | tail -n 1)): median seconds of $rounds rounds"
    printf '%-8s %-5s' layout mode
    printf ' %9s' "${commands[@]}"
    echo
    while read -r name mode times; do
        printf '%-8s %-5s' "$name" "$mode"
        printf ' %9.3f' $times
        echo
    done <"$dir/medians"
    # The ratios: each job count against the build before and against cp,
    # and more jobs against one.
    header=()
    for j in "${job_counts[@]}"; do [ -z "$baseline" ] || header+=("$j/before"); done
    for j in "${job_counts[@]}"; do header+=("$j/cp"); done
    for j in "${job_counts[@]:1}"; do header+=("$j/1"); done
    echo "ratios of the medians:"
    printf '%-8s %-5s' layout mode
    printf ' %9s' "${header[@]}"
    echo
    while read -r name mode times; do
        read -ra t <<<"$times"
        printf '%-8s %-5s' "$name" "$mode"
        k=${#job_counts[@]}
        ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf " %9s", (b > 0 ? sprintf("%.2f", a / b) : "-") }'; }
        if [ -n "$baseline" ]; then
            for ((i = 0; i < k; i++)); do ratio "${t[i]}" "${t[k + i]}"; done
        fi
        for ((i = 0; i < k; i++)); do ratio "${t[i]}" "${t[-1]}"; done
        for ((i = 1; i < k; i++)); do ratio "${t[i]}" "${t[0]}"; done
        echo
    done <"$dir/medians"
    rm -f "$dir/medians"
done
