#!/usr/bin/env bash
# End-to-end cases of the built program: faults injected into its system calls
# with strace, for the failures a real disk rarely gives on demand. Each case
# runs in a fresh folder and names the fault it would catch; where strace
# cannot reach the program, each is skipped, saying so.
#
# usage: injected_faults.sh DT3CONV [RUNNER...]
#
# RUNNER runs the program: for a Windows build Wine (cmake/wine-run.sh), for
# an aarch64 build qemu-aarch64 (user-mode emulation).
set -u
. "$(dirname "$0")/../harness/lib.sh"
start_end_to_end injected "$0" "$@"

if new_case "a write error that only shows at the final flush"; then
    if needs_strace; then
        bytes "$H 41" >t.dt
        bytes "01 02 03" >t.dt3 # inject follows only a path that exists
        inject t.dt3 write error=ENOSPC t
        expect_failure "dt3conv: t.dt3: No space left on device" "a write error at the final flush"
        expect_unchanged t.dt "$H 41"
        # The old output is cut to what the system took: nothing.
        expect_unchanged t.dt3 ""
    fi
fi

if new_case "nothing is written after a failed write"; then
    if needs_strace; then
        head -c 1000000 /dev/urandom >t.dt
        bytes "01 02 03" >t.dt3
        # Only the first write fails; a later one would succeed.
        inject t.dt3 write error=ENOSPC:when=1 t
        expect_failure "dt3conv: t.dt3: No space left on device" "a failed first write"
        expect_unchanged t.dt3 ""
    fi
fi

if new_case "a read error in the middle of the input"; then
    if needs_strace; then
        head -c 1000000 /dev/urandom >t.dt
        sum=$(cksum <t.dt)
        inject t.dt read error=EIO:when=3 t
        expect_failure "dt3conv: t.dt: Input/output error (t.dt3 is incomplete)" "a read error"
        [ "$(cksum <t.dt)" = "$sum" ] || fail "the input was changed"
    fi
fi

if new_case "the input shrinks while it is read"; then
    if needs_strace; then
        head -c 1000000 /dev/urandom >t.dt
        # The third read of the input waits two seconds; the input is cut
        # meanwhile (once_open).
        once_open t.dt truncate -s 20000 t.dt &
        inject t.dt read delay_enter=2000000:when=3 t
        wait
        expect_failure "dt3conv: t.dt: File shrank while being read (t.dt3 is incomplete)" \
            "an input that shrank"
    fi
fi

# A run that fails on both files prints one line: the failure that came first.
if new_case "an output write that fails before a read error is the one reported"; then
    if needs_strace; then
        head -c 2000000 /dev/urandom >t.dt
        ln -s /dev/full t.dt3
        # The first window written fails long before the tenth read.
        inject t.dt read error=EIO:when=10 t
        expect_failure "dt3conv: t.dt3: No space left on device" "a failed write, then a read error"
    fi
fi

if new_case "a read error before an output write fails is the one reported"; then
    if needs_strace; then
        head -c 2000000 /dev/urandom >t.dt
        ln -s /dev/full t.dt3
        # Every read fails, so the first; the header then fails at the final
        # flush.
        inject t.dt read error=EIO:when=1+ t
        expect_failure "dt3conv: t.dt: Input/output error (t.dt3 is incomplete)" \
            "a read error, then a failed write"
    fi
fi

# --- The writes ------------------------------------------------------------------
# Each window goes to the file in one write: every write of the output but the
# last puts as many bytes as the first, more than once, and together they put
# the whole output. The second input is written behind, in larger windows.
for size in 1000000 70000000; do
    if new_case "one write a window, $size-byte input"; then
        if needs_strace; then
            head -c "$size" /dev/urandom >t.dt
            : >t.dt3
            launch env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
                strace -f -s 0 -o "$work/trace.txt" -P t.dt3 -e trace=write -- t
            err=$(grep -v '^strace: Requested path' <<<"$err")
            expect_success
            sed -n 's/.*write(.*) *= \([0-9]*\)$/\1/p' "$work/trace.txt" >lengths.txt
            if ! awk -v total="$(wc -c <t.dt3)" 'NR == 1 { first = $1 } NR > 1 && last != first { bad = 1 }
                    { last = $1; sum += $1 } END { exit !(NR > 2 && !bad && last <= first && sum == total) }' lengths.txt; then
                fail "the output's writes do not each put one whole window: $(sort -n lengths.txt | uniq -c | tr '\n' ' ')"
            fi
        fi
    fi
done

# A write that puts fewer bytes than asked is carried on from the first byte
# not put. A file-size limit cuts the output's second write short (64 KiB
# windows, a limit of 100 KiB); strace holds that write's return back while
# the limit is lifted, so that the write which carries it on succeeds.
if new_case "a short write is carried on"; then
    if needs_strace && posix_only "Windows has no file-size limit"; then
        head -c 262144 /dev/urandom >t.dt
        cp t.dt whole.dt
        convert whole
        : >t.dt3
        launch env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" bash -c '
            ulimit -S -f 100 || exit 99
            (sleep 0.5 && prlimit --pid "$(cat pid)" --fsize=unlimited:) &
            exec strace -f -o /dev/null -P t.dt3 -e trace=write \
                -e inject=write:delay_exit=3000000:when=2 -- \
                bash -c "echo \$\$ >pid && exec \"\$@\"" inner "$@"' limit -- t
        # strace reaps the lifter, which it did not start.
        err=$(grep -v '^strace: \(Requested path\|Exit of unknown pid\)' <<<"$err")
        expect_success
        cmp -s t.dt3 whole.dt3 || fail "t.dt3 ($(wc -c <t.dt3) bytes) is not the whole conversion"
    fi
fi

# Whatever fails, the output ends as a true prefix of the conversion: nothing
# read is nothing written, not even over a good old output.
if new_case "a failed first read writes no made-up bytes over an old output"; then
    if needs_strace; then
        head -c 300000 /dev/urandom >t.dt
        convert t
        inject t.dt read error=EIO:when=1 t
        expect_failure "dt3conv: t.dt: Input/output error (t.dt3 is incomplete)" "a failed first read"
        expect_unchanged t.dt3 ""
    fi
fi

# --- Written behind --------------------------------------------------------------
# From an input of 64 MiB on, the output is written on a thread of its own
# while the input is read and rewritten. The same faults there, one row each:
# name | output (a new file, an old one longer than the conversion, or
# /dev/full) | the file and the call of the fault | strace's fault | the
# message. A file output must end as a true prefix of the whole conversion:
# no old tail, no 00 for an operand a read failure left unread, and no write
# that went on after the failed one (only the fortieth write fails).
big=70000000
while IFS='|' read -r name output file call spec message; do
    if new_case "written behind: $name"; then
        if needs_strace; then
            head -c "$big" /dev/urandom >t.dt
            convert t
            mv t.dt3 whole.dt3
            case $output in
            full) ln -s /dev/full t.dt3 ;;
            old) cat whole.dt3 whole.dt3 >t.dt3 ;;
            *) : >t.dt3 ;;
            esac
            case $spec in
            delay*) once_open t.dt truncate -s 20000 t.dt & ;;
            esac
            inject "$file" "$call" "$spec" t
            wait
            expect_failure "$message" "$name, with the output written behind"
            if [ "$output" != full ]; then
                size=$(wc -c <t.dt3)
                if [ "$size" -ge "$big" ] || ! cmp -s -n "$size" t.dt3 whole.dt3; then
                    fail "t.dt3 ($size bytes) is not a true prefix of the whole conversion"
                fi
                # Room was reserved for the whole conversion: what is left of
                # it past the end must be freed.
                allocated=$(($(stat -c '%b * %B' t.dt3)))
                [ "$allocated" -lt $((size + 1048576)) ] ||
                    fail "t.dt3 keeps $allocated bytes on disk for its $size"
            fi
        fi
    fi
done <<'ROWS'
a write error at a window in the middle|new|t.dt3|write|error=ENOSPC:when=40|dt3conv: t.dt3: No space left on device
a write error over a longer old output|old|t.dt3|write|error=ENOSPC:when=40|dt3conv: t.dt3: No space left on device
a read error in the middle|new|t.dt|read|error=EIO:when=40|dt3conv: t.dt: Input/output error (t.dt3 is incomplete)
the input shrinks|new|t.dt|read|delay_enter=2000000:when=40|dt3conv: t.dt: File shrank while being read (t.dt3 is incomplete)
a full disk before a read error is the one reported|full|t.dt|read|error=EIO:when=40|dt3conv: t.dt3: No space left on device
ROWS

summary
