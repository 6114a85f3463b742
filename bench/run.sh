#!/usr/bin/env bash
# Speed and memory of dt3conv beside copies and a table map, on large files
# and on many small ones.
#
# usage: bash bench/run.sh [SIZE_MIB] [ROUNDS] [LOOP_RUNS] [FOLDER_FILES]
#        (default 256 MiB, 5 rounds, loops of 1000 runs, folders of
#        10 * LOOP_RUNS files)
#
# Builds the release build without the tests, with the benchmark's programs
# (DT3CONV_BENCH), in build-bench/, writes its data in two folders, one after
# the other: /dev/shm when it is a tmpfs with room for them, else $TMPDIR
# (BENCH_DIR overrides), and a folder on a disk file system, under /var/tmp
# (BENCH_DISK_DIR overrides; skipped, saying so, when it has no room or is
# the same file system as the first). In each it measures, each command in
# turn within a round, ROUNDS rounds, printing medians:
#   - large files: random and text-like inputs of SIZE_MIB MiB through
#     dt3conv, the library's file call (bench_file_call, dt3_convert_file
#     with dt3conv's defaults), the same conversion forced onto the SSE2
#     kernel (where the processor has it), cat, dd bs=8192, dd bs=128K (copies through transfers
#     of 128 KiB), tr, the plain baseline, and two floors: the write-only one
#     (wfloor: dd bs=128K from /dev/zero into a new file of the same size) and
#     the read-only one (rfloor: dd bs=128K of the input into /dev/null):
#     seconds, MB/s, user and system CPU time, and the ratios, of wall time
#     and of CPU time;
#   - many files: loops of LOOP_RUNS runs, each on its own name of one text-like
#     input of 1 KiB, 16 KiB and 256 KiB, of dt3conv, dd bs=128K, cp and
#     /bin/true: each command's time per run, its cost per run above
#     /bin/true's, and the ratios;
#   - pipes: SIZE_MIB MiB of random data through dt3conv-batch -c between two
#     pipes, beside cat between the same two: seconds, MB/s, CPU time and
#     the ratios, in the first folder;
#   - folders: a tree of FOLDER_FILES files of 1 KiB, and one of a tenth as
#     many of 256 KiB, converted by dt3conv-batch -j 1 and -j N (N the
#     processors), by xargs -0 -n 1 dt3conv with and without -P N, and
#     copied by cp -r: seconds, peak memory, and the ratios side by side, in
#     the first folder;
#   - the peak resident memory of dt3conv for a 1 MiB and a 1 GiB input, in
#     the first folder;
#   - the block kernels alone in memory, and the library's buffer call and
#     its stream in 64 KiB and 4 KiB pieces (bench_kernels), over SIZE_MIB MiB
#     buffers and over 1 MiB ones, which stay in the processor's caches;
#   - whole outputs across the layouts of a migration and the file systems
#     at hand, beside the build before them and cp -r: bench/sweep.sh, with
#     ROUNDS rounds and its layouts scaled to FOLDER_FILES / 10,000 (so
#     200 files for the flat 20,000 in the smoke run).
# Every timed command writes a new file: its old output is removed before the
# timed run, outside it, and again after it. Times are figures to read, never
# assertions. It builds for the machine it runs on: on ARM64 it runs as on
# x86-64, and timings of a program under an emulator would mean nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-256}
rounds=${2:-5}
loop_runs=${3:-1000}
folder_files=${4:-$((10 * loop_runs))}
[ "$rounds" -ge 1 ] || { echo "ROUNDS must be at least 1" >&2; exit 2; }
[ "$loop_runs" -ge 1 ] || { echo "LOOP_RUNS must be at least 1" >&2; exit 2; }

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDT3CONV_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target dt3conv dt3conv-batch bench_baseline bench_make_data \
    bench_measure bench_loop bench_convert bench_kernels bench_file_call bench_make_tree >/dev/null
tools=$(pwd)/build-bench/bench
dt3conv=$(pwd)/build-bench/dt3conv
batch=$(pwd)/build-bench/dt3conv-batch

# The input and one output of the chosen size at once, or the 1 GiB memory
# case's input and output, beside the many-files loop's inputs and its 256 KiB
# outputs, with some room to spare.
bytes=$((size_mib * 1048576))
needed=$((2 * bytes > 2147483648 ? 2 * bytes : 2147483648))
needed=$((needed + loop_runs * 262144 + 67108864))
# The 256 KiB folder, its outputs and its copy; the outputs' tree of them,
# with its outputs in place, under -o and copied.
needed=$((needed + 3 * folder_files / 10 * 262144 + 4 * ${OUTPUT_FILES:-$folder_files} / 10 * 262144))
available() { df -P -B1 "$1" 2>/dev/null | awk 'NR == 2 { print $4 }'; }
if [ -n "${BENCH_DIR:-}" ]; then
    parent=$BENCH_DIR
elif [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
    [ "$(available /dev/shm)" -ge "$needed" ] 2>/dev/null; then
    parent=/dev/shm
else
    parent=${TMPDIR:-/tmp}
fi
dir=$(mktemp -d "$parent/dt3conv-bench.XXXXXX")
first_dir=$dir
disk_dir=""
trap 'rm -rf "$first_dir" ${disk_dir:+"$disk_dir"}' EXIT
disk_parent=${BENCH_DISK_DIR:-/var/tmp}
dirs=("$dir")
if [ "$(stat -c %d "$disk_parent" 2>/dev/null)" = "$(stat -c %d "$parent")" ]; then
    echo "$disk_parent is on the same file system as $parent: measured once" >&2
elif ! [ "$(available "$disk_parent")" -ge "$needed" ] 2>/dev/null; then
    echo "$disk_parent has no room for $needed bytes: no disk figures" >&2
else
    disk_dir=$(mktemp -d "$disk_parent/dt3conv-bench.XXXXXX")
    dirs+=("$disk_dir")
fi
# The kind of file system of folder $1, as the figures name it.
fs_of() { df --output=fstype "$1" | tail -n 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "dt3conv benchmark: $size_mib MiB per large input, loops of $loop_runs runs, $rounds interleaved rounds, in $(for d in "${dirs[@]}"; do printf '%s (%s) ' "${d%/*}" "$(fs_of "$d")"; done)"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | sed 's/^ //'), $(uname -sr)"

# ---- Large files -----------------------------------------------------------
commands=(dt3conv library)
# bench_convert refuses a kernel the processor does not have (status 2); with
# one it has, it goes on to find no input (status 1).
convert_status=0
"$tools/bench_convert" sse2 "$dir/none" 2>/dev/null || convert_status=$?
if [ "$convert_status" -eq 1 ]; then
    commands+=(sse2)
fi
commands+=(cat dd dd128k tr baseline wfloor rfloor)

# output_of NAME KIND: the file command NAME writes from data KIND.
output_of() {
    case $1 in
    dt3conv) echo "$dir/$2.dt3" ;;
    sse2 | baseline | library) echo "$dir/$2-$1.dt3" ;;
    *) echo "$dir/$2.$1" ;;
    esac
}

# run_one NAME KIND: runs command NAME on data KIND once, into a new file;
# prints "seconds rss user system". The output is removed before and after,
# outside the timing, unless KEEP is 1.
run_one() {
    local name=$1 data=$dir/$2 output
    output=$(output_of "$1" "$2")
    rm -f "$output"
    case $name in
    dt3conv) "$tools/bench_measure" "$dt3conv" "$data" ;;
    sse2) "$tools/bench_measure" "$tools/bench_convert" sse2 "$data-sse2" ;;
    library) "$tools/bench_measure" "$tools/bench_file_call" "$data.dt" "$output" ;;
    cat) "$tools/bench_measure" -i "$data.dt" -o "$output" cat ;;
    dd) "$tools/bench_measure" dd if="$data.dt" of="$output" bs=8192 status=none ;;
    dd128k) "$tools/bench_measure" dd if="$data.dt" of="$output" bs=128K status=none ;;
    tr) "$tools/bench_measure" -i "$data.dt" -o "$output" env LC_ALL=C tr '\200-\277' '\300-\377' ;;
    baseline) "$tools/bench_measure" "$tools/bench_baseline" "$data-baseline" ;;
    wfloor) "$tools/bench_measure" dd if=/dev/zero of="$output" bs=128K count=$((size_mib * 8)) status=none ;;
    rfloor) "$tools/bench_measure" dd if="$data.dt" of=/dev/null bs=128K status=none ;;
    esac
    [ "${KEEP:-0}" = 1 ] || rm -f "$output"
}

# Each folder in turn, to the end of the many files.
for dir in "${dirs[@]}"; do
fs=$(fs_of "$dir")
echo
echo "large files in ${dir%/*} ($fs): $size_mib MiB, median of $rounds rounds"
printf '%-8s %-9s %10s %10s %10s %10s\n' data command "median s" "MB/s" "user s" "system s"
for kind in random text; do
    "$tools/bench_make_data" "$kind" "$bytes" "$dir/$kind.dt"
    ln -s "$dir/$kind.dt" "$dir/$kind-baseline.dt"
    ln -s "$dir/$kind.dt" "$dir/$kind-sse2.dt"
    # Correctness first: the figures mean nothing if the outputs differ.
    KEEP=1 run_one baseline "$kind" >/dev/null
    for name in dt3conv library sse2; do
        [[ " ${commands[*]} " == *" $name "* ]] || continue
        KEEP=1 run_one "$name" "$kind" >/dev/null
        if ! cmp -s "$(output_of "$name" "$kind")" "$(output_of baseline "$kind")"; then
            echo "$name and the baseline disagree on $kind data: no figures" >&2
            exit 1
        fi
        rm -f "$(output_of "$name" "$kind")"
    done
    rm -f "$(output_of baseline "$kind")"
    for name in "${commands[@]}"; do : >"$dir/times-$kind-$name"; done
    # Each round starts one command further on, so that none always follows
    # the same one: on a disk, what a command leaves behind (pages to write
    # back, blocks to free) slows the next.
    for ((round = 1; round <= rounds; round++)); do
        for ((i = 0; i < ${#commands[@]}; i++)); do
            name=${commands[(i + round) % ${#commands[@]}]}
            run_one "$name" "$kind" >>"$dir/times-$kind-$name"
        done
    done
    for name in "${commands[@]}"; do
        times=$dir/times-$kind-$name
        seconds=$(cut -d' ' -f1 <"$times" | median)
        echo "$seconds" >"$dir/median-$kind-$name"
        awk '{ print $3 + $4 }' "$times" | median >"$dir/cpu-$kind-$name"
        printf '%-8s %-9s %10.3f %10.1f %10.3f %10.3f\n' "$kind" "$name" "$seconds" \
            "$(awk -v b="$bytes" -v s="$seconds" 'BEGIN { print b / s / 1e6 }')" \
            "$(cut -d' ' -f3 <"$times" | median)" "$(cut -d' ' -f4 <"$times" | median)"
    done
    rm -f "$dir/$kind".* "$dir/$kind"-baseline.* "$dir/$kind"-sse2.* "$dir/$kind"-library.*
done

echo
echo "ratios in $fs, of the median wall times (the last column of CPU times: user and system)"
printf '%-8s %11s %14s %12s %11s %15s %14s %8s %15s %16s\n' data dt3conv/dd dt3conv/dd128k dt3conv/cat \
    dt3conv/tr baseline/dt3conv dt3conv/wfloor sse2/dd "cpu: /dd128k" library/dt3conv
for kind in random text; do
    m() { cat "$dir/median-$kind-$1" 2>/dev/null || echo 0; }
    c() { cat "$dir/cpu-$kind-$1" 2>/dev/null || echo 0; }
    awk -v k="$kind" -v d="$(m dt3conv)" -v dd="$(m dd)" -v dd128k="$(m dd128k)" -v cat="$(m cat)" \
        -v tr="$(m tr)" -v b="$(m baseline)" -v sse2="$(m sse2)" -v w="$(m wfloor)" \
        -v dc="$(c dt3conv)" -v ddc="$(c dd128k)" -v l="$(m library)" \
        'function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
         BEGIN { printf "%-8s %11.2f %14.2f %12.2f %11.2f %15.1f %14s %8s %15s %16s\n", k, d / dd, d / dd128k,
                 d / cat, d / tr, b / d, ratio(d, w), (sse2 > 0 ? sprintf("%.2f", sse2 / dd) : "-"),
                 ratio(dc, ddc), ratio(l, d) }'
done

# ---- Many files ------------------------------------------------------------
# Each loop converts or copies LOOP_RUNS names (hard links) of one input, one
# run each, as a folder of files would be; /bin/true's loop is the cost of
# starting a process at all, measured in the same rounds.
loop_commands=(dt3conv dd128k cp true)
loop=$dir/loop
mkdir "$loop"
dd_path=$(command -v dd)
cp_path=$(command -v cp)

# remove_loop_outputs: removes every output of the loops.
remove_loop_outputs() { find "$loop" -name 'f*.dt3' -o -name 'f*.dd' -o -name 'f*.cp' | xargs -r rm -f; }

# run_loop NAME: the loop of command NAME over the names in $loop, into new
# files; prints "seconds user system".
run_loop() {
    remove_loop_outputs
    case $1 in
    dt3conv) "$tools/bench_loop" "$loop_runs" "$dt3conv" "$loop/f{}" ;;
    dd128k) "$tools/bench_loop" "$loop_runs" "$dd_path" if="$loop/f{}.dt" of="$loop/f{}.dd" bs=128K status=none ;;
    cp) "$tools/bench_loop" "$loop_runs" "$cp_path" "$loop/f{}.dt" "$loop/f{}.cp" ;;
    true) "$tools/bench_loop" "$loop_runs" /bin/true ;;
    esac
}

echo
echo "many files in ${dir%/*} ($fs): loops of $loop_runs runs, median of $rounds rounds; 'above true' is the cost per run beyond /bin/true's"
printf '%-8s %-9s %10s %10s %14s %10s %10s\n' size command "loop s" "us/run" "above true us" "user s" "system s"
for size in 1024 16384 262144; do
    label="$((size / 1024)) KiB"
    "$tools/bench_make_data" text "$size" "$loop/input.dt"
    "$tools/bench_baseline" "$loop/input"
    for ((run = 1; run <= loop_runs; run++)); do
        ln "$loop/input.dt" "$loop/f$run.dt"
    done
    for name in "${loop_commands[@]}"; do : >"$dir/loop-$size-$name"; done
    for ((round = 1; round <= rounds; round++)); do
        for name in "${loop_commands[@]}"; do
            run_loop "$name" >>"$dir/loop-$size-$name"
            if [ "$round" -eq 1 ]; then
                # Correctness first: the last run's output is what it must be.
                case $name in
                dt3conv) cmp -s "$loop/f$loop_runs.dt3" "$loop/input.dt3" ;;
                dd128k) cmp -s "$loop/f$loop_runs.dd" "$loop/input.dt" ;;
                cp) cmp -s "$loop/f$loop_runs.cp" "$loop/input.dt" ;;
                esac || { echo "$name wrote a wrong output on the $label input: no figures" >&2; exit 1; }
            fi
        done
    done
    remove_loop_outputs
    true_seconds=$(cut -d' ' -f1 <"$dir/loop-$size-true" | median)
    for name in "${loop_commands[@]}"; do
        times=$dir/loop-$size-$name
        seconds=$(cut -d' ' -f1 <"$times" | median)
        echo "$seconds" >"$dir/loop-median-$size-$name"
        printf '%-8s %-9s %10.3f %10.1f %14.1f %10.3f %10.3f\n' "$label" "$name" "$seconds" \
            "$(awk -v s="$seconds" -v n="$loop_runs" 'BEGIN { print s / n * 1e6 }')" \
            "$(awk -v s="$seconds" -v t="$true_seconds" -v n="$loop_runs" 'BEGIN { print (s - t) / n * 1e6 }')" \
            "$(cut -d' ' -f2 <"$times" | median)" "$(cut -d' ' -f3 <"$times" | median)"
    done
    find "$loop" -name 'f*.dt' | xargs -r rm -f
    rm -f "$loop/input.dt" "$loop/input.dt3"
done

echo
echo "many files in $fs, ratios of the loop times, and of the costs above /bin/true"
printf '%-8s %14s %12s %20s %18s\n' size dt3conv/dd128k dt3conv/cp "above: dt3conv/dd128k" "above: dt3conv/cp"
for size in 1024 16384 262144; do
    m() { cat "$dir/loop-median-$size-$1"; }
    awk -v k="$((size / 1024)) KiB" -v d="$(m dt3conv)" -v dd="$(m dd128k)" -v cp="$(m cp)" -v t="$(m true)" \
        'function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
         BEGIN { printf "%-8s %14.2f %12.2f %20s %18s\n", k, d / dd, d / cp, ratio(d - t, dd - t), ratio(d - t, cp - t) }'
done

rm -rf "$loop"
done
dir=$first_dir

# ---- Pipes --------------------------------------------------------------------
# The filter, dt3conv-batch -c, between two pipes (cat from the input, cat
# into /dev/null), beside cat between the same two: the middle command's
# seconds (it ends once the last cat has taken its last byte but one pipe's
# worth) and its own CPU time.
pipe_commands=(filter cat)

# run_pipe NAME: the middle command NAME over random data of SIZE_MIB MiB;
# prints "seconds rss user system".
run_pipe() {
    local middle=(cat)
    [ "$1" = cat ] || middle=("$batch" -c)
    cat "$dir/pipe.dt" |
        { "$tools/bench_measure" -i /dev/stdin -o /dev/fd/3 "${middle[@]}" 3>&1 >"$dir/pipe-figures" | cat >/dev/null; }
    cat "$dir/pipe-figures"
}

echo
echo "pipes, from ${dir%/*} ($(fs_of "$dir")): $size_mib MiB of random data through cat | COMMAND | cat, median of $rounds rounds"
printf '%-9s %10s %10s %10s %10s
' command "median s" "MB/s" "user s" "system s"
"$tools/bench_make_data" random "$bytes" "$dir/pipe.dt"
"$dt3conv" "$dir/pipe"
# Correctness first: the filter writes what dt3conv writes.
cat "$dir/pipe.dt" | "$batch" -c | cmp -s - "$dir/pipe.dt3" ||
    { echo "dt3conv-batch -c and dt3conv disagree: no figures" >&2; exit 1; }
for name in "${pipe_commands[@]}"; do : >"$dir/pipes-$name"; done
for ((round = 1; round <= rounds; round++)); do
    for name in "${pipe_commands[@]}"; do run_pipe "$name" >>"$dir/pipes-$name"; done
done
for name in "${pipe_commands[@]}"; do
    times=$dir/pipes-$name
    cut -d' ' -f1 <"$times" | median >"$dir/pipes-median-$name"
    awk '{ print $3 + $4 }' "$times" | median >"$dir/pipes-cpu-$name"
    printf '%-9s %10.3f %10.1f %10.3f %10.3f\n' "$name" "$(cat "$dir/pipes-median-$name")" \
        "$(awk -v b="$bytes" -v s="$(cat "$dir/pipes-median-$name")" 'BEGIN { print b / s / 1e6 }')" \
        "$(cut -d' ' -f3 <"$times" | median)" "$(cut -d' ' -f4 <"$times" | median)"
done
awk -v f="$(cat "$dir/pipes-median-filter")" -v c="$(cat "$dir/pipes-median-cat")" \
    -v fc="$(cat "$dir/pipes-cpu-filter")" -v cc="$(cat "$dir/pipes-cpu-cat")" \
    'BEGIN { printf "filter/cat: %.2f of the wall time, %.2f of the CPU time\n", f / c, (cc > 0 ? fc / cc : 0) }'
rm -f "$dir/pipe.dt" "$dir/pipe.dt3" "$dir/pipe-figures" "$dir"/pipes-*

# ---- Folders -----------------------------------------------------------------
# A tree of many files converted in one run by dt3conv-batch, beside one
# dt3conv process per file through xargs and a copy of the tree by cp -r.
# Every command writes new files: the outputs (or the copy) are removed
# before each timed run, outside it.
folder_commands=(xargs xargsP batch1 batchN cp)
jobs=$(nproc)

# make_folder ROOT COUNT SIZE: COUNT files of SIZE bytes, text-like, in
# folders of 100 below ROOT (hard links of one input, a copy of it for each
# 50,000, below ext4's 65,000 links a file), and ROOT.list, their base
# names, NUL-terminated, for xargs.
make_folder() {
    local root=$1 count=$2 size=$3 i
    mkdir -p "$root"
    "$tools/bench_make_data" text "$size" "$root.input"
    for ((i = 0; i < count; i++)); do
        [ $((i % 100)) -ne 0 ] || mkdir "$root/d$((i / 100))"
        [ $((i % 50000)) -ne 0 ] || [ "$i" -eq 0 ] || cp "$root.input" "$root.input.$i"
        if [ "$i" -lt 50000 ]; then
            ln "$root.input" "$root/d$((i / 100))/f$i.dt"
        else
            ln "$root.input.$((i / 50000 * 50000))" "$root/d$((i / 100))/f$i.dt"
        fi
    done
    find "$root" -name '*.dt' -printf '%p\0' | sed -z 's/\.dt$//' >"$root.list"
}

# run_folder NAME ROOT: command NAME over the tree ROOT, into new files;
# prints "seconds rss user system".
run_folder() {
    local root=$2
    find "$root" -name '*.dt3' -delete
    rm -rf "$root.copy"
    case $1 in
    batch1) "$tools/bench_measure" "$batch" -q -j 1 -r "$root" ;;
    batchN) "$tools/bench_measure" "$batch" -q -j "$jobs" -r "$root" ;;
    xargs) "$tools/bench_measure" -i "$root.list" xargs -0 -n 1 "$dt3conv" ;;
    xargsP) "$tools/bench_measure" -i "$root.list" xargs -0 -n 1 -P "$jobs" "$dt3conv" ;;
    cp) "$tools/bench_measure" cp -r "$root" "$root.copy" ;;
    esac
}

# outputs_sum ROOT: one checksum of every output below ROOT, in name order.
outputs_sum() { find "$1" -name '*.dt3' -print0 | sort -z | xargs -0 cat | cksum; }

# folder_workload COUNT SIZE: the figures of one tree, medians of the rounds,
# left in $dir/folder-median-SIZE-NAME.
folder_workload() {
    local count=$1 size=$2 root=$dir/folder-$2 name round times seconds reference
    make_folder "$root" "$count" "$size"
    for name in "${folder_commands[@]}"; do : >"$dir/folder-$size-$name"; done
    for ((round = 1; round <= rounds; round++)); do
        for name in "${folder_commands[@]}"; do
            run_folder "$name" "$root" >>"$dir/folder-$size-$name"
            # Correctness first: every output is the one dt3conv wrote.
            if [ "$round" -eq 1 ]; then
                case $name in
                xargs) reference=$(outputs_sum "$root") ;;
                cp) ;;
                *)
                    [ "$(outputs_sum "$root")" = "$reference" ] ||
                        { echo "$name wrote other outputs than dt3conv: no figures" >&2; exit 1; }
                    ;;
                esac
            fi
        done
    done
    for name in "${folder_commands[@]}"; do
        times=$dir/folder-$size-$name
        seconds=$(cut -d' ' -f1 <"$times" | median)
        echo "$seconds" >"$dir/folder-median-$size-$name"
        printf '%-8s %-9s %10.3f %12s %10.3f %10.3f\n' "$((size / 1024)) KiB" "$name" "$seconds" \
            "$(cut -d' ' -f2 <"$times" | median)" "$(cut -d' ' -f3 <"$times" | median)" \
            "$(cut -d' ' -f4 <"$times" | median)"
    done
    rm -rf "$root" "$root.copy" "$root.input" "$root.list"
}

# folder_figures: both trees, then the ratios side by side.
folder_figures() {
    local size
    echo
    echo "folders, in $(fs_of "$dir"): $folder_files files of 1 KiB, $((folder_files / 10)) of 256 KiB, median of $rounds rounds;" \
        "batchN and xargsP with $jobs jobs; rss is the peak of the timed process (xargs itself for xargs)"
    printf '%-8s %-9s %10s %12s %10s %10s\n' size command "median s" "rss KiB" "user s" "system s"
    folder_workload "$folder_files" 1024
    folder_workload $((folder_files / 10)) 262144
    echo
    printf '%-8s %12s %14s %12s %15s %14s\n' size batch1/cp batch1/xargs batchN/cp batchN/xargsP xargs/batch1
    for size in 1024 262144; do
        m() { cat "$dir/folder-median-$size-$1"; }
        awk -v k="$((size / 1024)) KiB" -v b1="$(m batch1)" -v bn="$(m batchN)" -v x="$(m xargs)" \
            -v xp="$(m xargsP)" -v cp="$(m cp)" \
            'BEGIN { printf "%-8s %12.2f %14.3f %12.2f %15.3f %14.1f\n", k, b1 / cp, b1 / x, bn / cp, bn / xp, x / b1 }'
    done
}

if [ "$folder_files" -ge 10 ]; then
    folder_figures
fi

# ---- Outputs: whole outputs, -o, -u, --check -----------------------------------
# In each folder, ext4 and tmpfs: a tree of OUTPUT_FILES files of 1 KiB
# (default FOLDER_FILES) and one of a tenth as many of 256 KiB, converted by
# cp -r, by dt3conv-batch -j 1 in place (whole) and with its default jobs
# (wholeN, one a processor), into another folder (-o),
# and, when BENCH_BASELINE_BATCH names another build of dt3conv-batch (one
# that updates outputs in place), by that one (inplace); then a check of the
# outputs (--check, -j 1 and -j N) beside cmp of each pair through xargs,
# one cmp per pair. Then a tree of UPDATE_FILES files of 1 KiB (default 10 *
# OUTPUT_FILES), converted in full by -j N (full) and again with -u, when
# all are up to date (update), with the peak memory of each. Medians of the
# rounds, the ratios side by side.
output_files=${OUTPUT_FILES:-$folder_files}
update_files=${UPDATE_FILES:-$((10 * output_files))}
baseline_batch=${BENCH_BASELINE_BATCH:-}
output_commands=(cp whole wholeN outdir check1 checkN cmp)
[ -z "$baseline_batch" ] || output_commands=(cp inplace whole wholeN outdir check1 checkN cmp)

# run_output NAME ROOT: command NAME over the tree ROOT; prints "seconds rss
# user system". Every command but the checks writes new files, the old ones
# removed before, outside the timing; the checks and cmp find the outputs of
# the run before.
run_output() {
    local root=$2
    case $1 in
    cp | whole | wholeN | outdir | inplace)
        find "$root" -name '*.dt3' -delete
        rm -rf "$root.copy" "$root.out"
        ;;
    esac
    case $1 in
    cp) "$tools/bench_measure" cp -r "$root" "$root.copy" ;;
    inplace) "$tools/bench_measure" "$baseline_batch" -q -j 1 -r "$root" ;;
    whole) "$tools/bench_measure" "$batch" -q -j 1 -r "$root" ;;
    wholeN) "$tools/bench_measure" "$batch" -q -r "$root" ;;
    outdir) "$tools/bench_measure" "$batch" -q -j 1 -o "$root.out" -r "$root" ;;
    check1) "$tools/bench_measure" "$batch" -q -j 1 --check -o "$root.out" -r "$root" ;;
    checkN) "$tools/bench_measure" "$batch" -q -j "$jobs" --check -o "$root.out" -r "$root" ;;
    cmp) "$tools/bench_measure" -i "$root.pairs" xargs -0 -n 2 cmp -s ;;
    esac
}

# output_workload COUNT SIZE: the figures of one tree in $dir, medians of the
# rounds, left in $dir/out-median-SIZE-NAME.
output_workload() {
    local count=$1 size=$2 root=$dir/out-$2 name round times seconds
    make_folder "$root" "$count" "$size"
    # The pairs cmp compares: each output under -o, where -r mirrors the
    # tree by its last component, and its input's conversion beside it (the
    # whole run's), NUL-separated.
    find "$root" -name '*.dt' -printf '%p\0' | sed -z 's/\.dt$//' |
        while IFS= read -r -d '' base; do
            printf '%s.dt3\0%s.dt3\0' "$base" "$root.out/${root##*/}${base#"$root"}"
        done >"$root.pairs"
    for name in "${output_commands[@]}"; do : >"$dir/out-$size-$name"; done
    for ((round = 1; round <= rounds; round++)); do
        for name in "${output_commands[@]}"; do
            run_output "$name" "$root" >>"$dir/out-$size-$name"
            # cmp compares the outputs under -o with those in place, made
            # again here, outside the timing (the folders above show those
            # to be dt3conv's); in the first round they must all match.
            if [ "$name" = outdir ]; then
                "$batch" -q -j "$jobs" -r "$root"
                if [ "$round" -eq 1 ] && ! xargs -0 -n 2 cmp -s <"$root.pairs"; then
                    echo "-o wrote other outputs than in place: no figures" >&2
                    exit 1
                fi
            fi
        done
    done
    for name in "${output_commands[@]}"; do
        times=$dir/out-$size-$name
        seconds=$(cut -d' ' -f1 <"$times" | median)
        echo "$seconds" >"$dir/out-median-$size-$name"
        printf '%-8s %-9s %10.3f %12s %10.3f %10.3f\n' "$((size / 1024)) KiB" "$name" "$seconds" \
            "$(cut -d' ' -f2 <"$times" | median)" "$(cut -d' ' -f3 <"$times" | median)" \
            "$(cut -d' ' -f4 <"$times" | median)"
    done
    rm -rf "$root" "$root.copy" "$root.out" "$root.input" "$root.list" "$root.pairs"
}

# update_workload: UPDATE_FILES files of 1 KiB in $dir, converted in full,
# then with -u when every output is up to date.
update_workload() {
    local root=$dir/update name round times
    make_folder "$root" "$update_files" 1024
    : >"$dir/up-full"
    : >"$dir/up-update"
    for ((round = 1; round <= rounds; round++)); do
        find "$root" -name '*.dt3' -delete
        "$tools/bench_measure" "$batch" -q -j "$jobs" -r "$root" >>"$dir/up-full"
        "$tools/bench_measure" "$batch" -q -j "$jobs" -u -r "$root" >>"$dir/up-update"
    done
    for name in full update; do
        times=$dir/up-$name
        echo "$(cut -d' ' -f1 <"$times" | median)" >"$dir/up-median-$name"
        printf '%-8s %-9s %10.3f %12s %10.3f %10.3f\n' "1 KiB" "$name" "$(cat "$dir/up-median-$name")" \
            "$(cut -d' ' -f2 <"$times" | median)" "$(cut -d' ' -f3 <"$times" | median)" \
            "$(cut -d' ' -f4 <"$times" | median)"
    done
    rm -rf "$root" "$root".input* "$root.list"
}

for dir in "${dirs[@]}"; do
    echo
    echo "outputs, in $(fs_of "$dir"): $output_files files of 1 KiB, $((output_files / 10)) of 256 KiB, median of $rounds rounds;" \
        "checkN with $jobs jobs${baseline_batch:+; inplace is $baseline_batch}"
    printf '%-8s %-9s %10s %12s %10s %10s\n' size command "median s" "rss KiB" "user s" "system s"
    output_workload "$output_files" 1024
    output_workload $((output_files / 10)) 262144
    echo "then $update_files files of 1 KiB, -j $jobs:"
    update_workload
    echo
    header="whole/cp wholeN/cp outdir/whole check1/cmp checkN/cmp"
    [ -z "$baseline_batch" ] || header="whole/cp wholeN/cp whole/inplace us/file+ outdir/whole check1/cmp checkN/cmp"
    printf '%-8s' size
    printf ' %14s' $header
    echo
    for size in 1024 262144; do
        m() { cat "$dir/out-median-$size-$1"; }
        count=$output_files
        [ "$size" -eq 1024 ] || count=$((output_files / 10))
        if [ -z "$baseline_batch" ]; then
            awk -v k="$((size / 1024)) KiB" -v w="$(m whole)" -v cp="$(m cp)" -v o="$(m outdir)" \
                -v c1="$(m check1)" -v cn="$(m checkN)" -v c="$(m cmp)" -v wn="$(m wholeN)" \
                'BEGIN { printf "%-8s %14.2f %14.2f %14.2f %14.2f %14.2f\n", k, w / cp, wn / cp, o / w, c1 / c, cn / c }'
        else
            awk -v k="$((size / 1024)) KiB" -v w="$(m whole)" -v cp="$(m cp)" -v o="$(m outdir)" \
                -v c1="$(m check1)" -v cn="$(m checkN)" -v c="$(m cmp)" -v i="$(m inplace)" -v n="$count" \
                -v wn="$(m wholeN)" \
                'BEGIN { printf "%-8s %14.2f %14.2f %14.2f %14.1f %14.2f %14.2f %14.2f\n", k, w / cp, wn / cp, w / i, (w - i) / n * 1e6, o / w, c1 / c, cn / c }'
        fi
    done
    awk -v f="$(cat "$dir/up-median-full")" -v u="$(cat "$dir/up-median-update")" -v n="$update_files" \
        'BEGIN { printf "update/full, %d files of 1 KiB: %.3f\n", n, u / f }'
done
dir=$first_dir

# ---- Memory ----------------------------------------------------------------
echo
for mib in 1 1024; do
    "$tools/bench_make_data" random $((mib * 1048576)) "$dir/rss.dt"
    rm -f "$dir/rss.dt3"
    rss=$("$tools/bench_measure" "$dt3conv" "$dir/rss" | cut -d' ' -f2)
    echo "peak resident memory of dt3conv, $mib MiB input: $rss KiB"
    rm -f "$dir/rss.dt" "$dir/rss.dt3"
done

# ---- Block kernels and the library's calls, in memory ----------------------
# Each kernel version this processor runs, and the library's buffer call and
# stream in 64 KiB and 4 KiB pieces, over a buffer of the same size, beside
# memcpy: no files, no channels. Over SIZE_MIB buffers they stream from and
# to main memory; over 1 MiB ones they work from the processor's caches, as a
# conversion does on its windows.
echo
"$tools/bench_kernels" "$size_mib" "$rounds"
echo
"$tools/bench_kernels" 1 $((rounds * 20))

# ---- Whole outputs across layouts and file systems ---------------------------
echo
BENCH_TOOLS=$(pwd)/build-bench bash bench/sweep.sh "$rounds" $((folder_files / 100 > 0 ? folder_files / 100 : 1))
