#!/usr/bin/env bash
# Throughput and memory of dt3conv beside a copy and a table map.
#
# usage: bash bench/run.sh [SIZE_MIB] [RUNS]      (default 256 MiB, 5 runs)
#
# Builds the release build in build/, writes random and text-like data (in
# /dev/shm when it is a tmpfs with room for them, else in $TMPDIR; BENCH_DIR
# overrides), and times, interleaved, RUNS times each: dt3conv, the same
# conversion forced onto the SSE2 kernel (where the processor has it), cat,
# dd bs=8192, dd bs=128K (copies through transfers of dt3conv's window size),
# tr and the plain baseline. Prints the median time, MB/s and user and system
# CPU time of each, the ratios, and the peak resident memory of dt3conv for a
# 1 MiB and a 1 GiB input. Times are figures to read, never assertions. It
# builds for the machine it runs on: on ARM64 it runs as on x86-64, and
# timings of a program under an emulator would mean nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-256}
runs=${2:-5}
[ "$runs" -ge 1 ] || { echo "RUNS must be at least 1" >&2; exit 2; }

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target dt3conv bench_baseline bench_make_data bench_measure bench_convert >/dev/null
tools=$(pwd)/build/bench
dt3conv=$(pwd)/build/dt3conv

# At most six files of the chosen size at once (the input and the outputs of
# dt3conv, the baseline, cat, dd and tr), or the 1 GiB memory case's input and
# output, with some room to spare.
bytes=$((size_mib * 1048576))
needed=$((6 * bytes > 2147483648 ? 6 * bytes : 2147483648))
needed=$((needed + 67108864))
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
trap 'rm -rf "$dir"' EXIT

commands=(dt3conv)
# bench_convert refuses a kernel the processor does not have.
if { "$tools/bench_convert" sse2 "$dir/none" 2>&1 || true; } | grep -q "cannot open"; then
    commands+=(sse2)
fi
commands+=(cat dd dd128k tr baseline)

# run_one NAME KIND: runs command NAME on data KIND once; prints
# "seconds rss user system".
run_one() {
    local name=$1 data=$dir/$2
    case $name in
    dt3conv)
        rm -f "$data.dt3"
        "$tools/bench_measure" "$dt3conv" "$data" ;;
    sse2)
        rm -f "$data-sse2.dt3"
        "$tools/bench_measure" "$tools/bench_convert" sse2 "$data-sse2" ;;
    cat)
        "$tools/bench_measure" -i "$data.dt" -o "$data.cat" cat ;;
    dd)
        "$tools/bench_measure" dd if="$data.dt" of="$data.dd" bs=8192 status=none ;;
    dd128k)
        "$tools/bench_measure" dd if="$data.dt" of="$data.dd128k" bs=128K status=none ;;
    tr)
        "$tools/bench_measure" -i "$data.dt" -o "$data.tr" env LC_ALL=C tr '\200-\277' '\300-\377' ;;
    baseline)
        rm -f "$data-baseline.dt3"
        "$tools/bench_measure" "$tools/bench_baseline" "$data-baseline" ;;
    esac
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "dt3conv benchmark: $size_mib MiB per input, $runs interleaved runs of each command, in $parent"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | sed 's/^ //')"
echo
printf '%-8s %-9s %10s %10s %10s %10s\n' data command "median s" "MB/s" "user s" "system s"
for kind in random text; do
    "$tools/bench_make_data" "$kind" "$bytes" "$dir/$kind.dt"
    ln -s "$dir/$kind.dt" "$dir/$kind-baseline.dt"
    ln -s "$dir/$kind.dt" "$dir/$kind-sse2.dt"
    # Correctness first: the figures mean nothing if the outputs differ.
    run_one baseline "$kind" >/dev/null
    for name in dt3conv sse2; do
        [[ " ${commands[*]} " == *" $name "* ]] || continue
        run_one "$name" "$kind" >/dev/null
        output=$dir/$kind.dt3
        [ "$name" = dt3conv ] || output=$dir/$kind-$name.dt3
        if ! cmp -s "$output" "$dir/$kind-baseline.dt3"; then
            echo "$name and the baseline disagree on $kind data: no figures" >&2
            exit 1
        fi
    done
    for name in "${commands[@]}"; do : >"$dir/times-$kind-$name"; done
    for ((run = 1; run <= runs; run++)); do
        for name in "${commands[@]}"; do
            run_one "$name" "$kind" >>"$dir/times-$kind-$name"
        done
    done
    for name in "${commands[@]}"; do
        times=$dir/times-$kind-$name
        seconds=$(cut -d' ' -f1 <"$times" | median)
        echo "$seconds" >"$dir/median-$kind-$name"
        printf '%-8s %-9s %10.3f %10.1f %10.3f %10.3f\n' "$kind" "$name" "$seconds" \
            "$(awk -v b="$bytes" -v s="$seconds" 'BEGIN { print b / s / 1e6 }')" \
            "$(cut -d' ' -f3 <"$times" | median)" "$(cut -d' ' -f4 <"$times" | median)"
    done
    rm -f "$dir/$kind".* "$dir/$kind"-baseline.* "$dir/$kind"-sse2.*
done

echo
printf '%-8s %12s %14s %12s %16s %12s\n' data dt3conv/dd dt3conv/dd128k dt3conv/tr baseline/dt3conv sse2/dd
for kind in random text; do
    m() { cat "$dir/median-$kind-$1" 2>/dev/null || echo 0; }
    awk -v k="$kind" -v d="$(m dt3conv)" -v dd="$(m dd)" -v dd128k="$(m dd128k)" -v tr="$(m tr)" \
        -v b="$(m baseline)" -v sse2="$(m sse2)" \
        'BEGIN { printf "%-8s %12.2f %14.2f %12.2f %16.1f %12s\n", k, d / dd, d / dd128k, d / tr, b / d,
                 (sse2 > 0 ? sprintf("%.2f", sse2 / dd) : "-") }'
done

echo
for mib in 1 1024; do
    "$tools/bench_make_data" random $((mib * 1048576)) "$dir/rss.dt"
    rm -f "$dir/rss.dt3"
    rss=$("$tools/bench_measure" "$dt3conv" "$dir/rss" | cut -d' ' -f2)
    echo "peak resident memory of dt3conv, $mib MiB input: $rss KiB"
    rm -f "$dir/rss.dt" "$dir/rss.dt3"
done

# ---- Block kernels alone, in memory --------------------------------------
# Each kernel version this processor runs over a buffer of the same size,
# beside memcpy: no files, no channels.
echo
cmake --build build -j "$(nproc)" --target bench_kernels >/dev/null
"$tools/bench_kernels" "$size_mib" "$runs"
