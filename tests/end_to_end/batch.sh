#!/usr/bin/env bash
# End-to-end cases of the batch converter: every output byte for byte what
# dt3conv makes of the same input, whatever the names and the number of
# jobs; failures mixed into one batch, one line each; the sources of names;
# the options; an interrupt. Each case runs in a fresh folder.
#
# usage: batch.sh DT3CONV-BATCH [RUNNER...]
#
# dt3conv, the reference, is taken from beside DT3CONV-BATCH. RUNNER runs
# both: for a Windows build Wine (cmake/wine-run.sh), for an aarch64 build
# qemu-aarch64 (user-mode emulation).
set -u
. "$(dirname "$0")/../harness/lib.sh"
start_end_to_end batch "$0" "$@"
use_reference

# --- The same bytes as dt3conv, whatever the names ---------------------------
# Names a shell finds awkward, and sizes at the window's end (64 KiB and the
# 5-byte header), past several windows, and past 8 MiB, which the
# ThreadSanitizer build, whose outputs are written behind from 1 MiB, writes
# behind from several jobs at once. Windows names cannot hold a newline, a
# double quote or bytes that are not text in the system's code page.
names=("with space" "-leading dash" "quote's" "x")
if [ "$windows" -eq 0 ]; then
    names+=($'new\nline' 'double"quote' $'\xff\xfenot utf-8')
fi
sizes=(0 5 6 65536 65541 65542 400000 8388613 8388620)
for jobs in 1 15; do
    if new_case "outputs as dt3conv's, awkward names, -j $jobs"; then
        arguments=()
        i=0
        for size in "${sizes[@]}"; do
            name="${names[i % ${#names[@]}]} $size"
            head -c "$size" /dev/urandom >"$name.dt"
            arguments+=("$name.dt")
            i=$((i + 1))
        done
        convert -j "$jobs" -- "${arguments[@]}"
        expect_success
        expect_same_as_reference "${arguments[@]%.dt}"
    fi
done

# Names up to the longest a file name can be with its output's "3": the
# temporary's name, 16 bytes longer, is cut to fit.
if new_case "names of 240 to 254 bytes: outputs as dt3conv's"; then
    arguments=()
    for length in 240 247 253 254; do
        name=$length$(printf '%*s' $((length - 6)) '' | tr ' ' n)
        head -c 3000 /dev/urandom >"$name.dt"
        arguments+=("$name.dt")
    done
    convert -j 2 "${arguments[@]}"
    expect_success
    expect_same_as_reference "${arguments[@]%.dt}"
fi

# --- Failures in one batch ---------------------------------------------------
# Each failure is one line; every other file is still converted. Run as the
# unprivileged user, for whom the unreadable input is unreadable.
if new_case "failures mixed into one batch, -j 4"; then
    chmod 777 .
    good=()
    for name in a b c d; do
        head -c 3000 /dev/urandom >"$name.dt"
        good+=("$name.dt")
    done
    mkdir folder.dt folder
    head -c 100 /dev/urandom >full.dt
    ln -s /dev/full full.dt3
    bytes "$H 41" >secret.dt
    chmod 000 secret.dt
    : >plain.txt
    arguments=(a.dt missing.dt b.dt folder.dt folder full.dt c.dt secret.dt plain.txt d.dt)
    lines=("dt3conv-batch: missing.dt: No such file or directory"
        "dt3conv-batch: folder.dt: Is a directory (-r converts the *.dt files below it)"
        "dt3conv-batch: folder: Is a directory (-r converts the *.dt files below it)"
        "dt3conv-batch: full.dt3: No space left on device"
        "dt3conv-batch: secret.dt: Permission denied"
        "dt3conv-batch: plain.txt: Name does not end in .dt")
    if [ "$windows" -eq 0 ]; then
        mkfifo pipe.dt
        arguments+=(pipe.dt)
        lines+=("dt3conv-batch: pipe.dt: Not a regular file")
    fi
    convert_as_user -j 4 "${arguments[@]}"
    expect_lines "${lines[@]}"
    expect_same_as_reference a b c d
    expect_absent missing.dt3 folder.dt3 secret.dt3 pipe.dt3
    [ "$windows" -eq 1 ] && skip "Windows has no FIFOs: that one row left out"
fi

# --- Where the names come from -----------------------------------------------
if new_case "-r: the *.dt files below a folder, links not followed"; then
    mkdir -p tree/one/two tree/empty elsewhere
    for name in tree/top tree/one/mid tree/one/two/deep; do
        head -c 500 /dev/urandom >"$name.dt"
    done
    : >tree/one/notes.txt
    head -c 500 /dev/urandom >elsewhere/far.dt
    converted=(tree/top tree/one/mid tree/one/two/deep)
    # Wine shows a link to a folder as a reparse point; one to a file it
    # follows unseen.
    ln -s ../elsewhere tree/one/folder_link
    if [ "$windows" -eq 0 ]; then
        ln -s ../elsewhere/far.dt tree/file_link.dt
    fi
    convert -r tree
    expect_success
    expect_same_as_reference "${converted[@]}"
    expect_absent tree/one/notes.txt3 elsewhere/far.dt3 tree/file_link.dt3
    made=$(find tree elsewhere -name '*.dt3' | wc -l)
    [ "$made" -eq 3 ] || fail "$made outputs were made, not 3"
    [ "$windows" -eq 1 ] && skip "a link to a file is followed by Wine: that part left out"
fi

# An output of a walk that is a link, put there by anyone who may write to
# the tree, is refused: its target, outside the tree, is left as it was. A
# check holds to the same rule, and under -o, where a conversion replaces
# a link, refuses it too: the link it finds is no output a conversion made,
# even when it leads to the conversion's bytes. Rows: the options, and
# where the link is put.
while IFS='|' read -r options link; do
    if new_case "-r: an output that is a symbolic link is refused, $options"; then
        if posix_only "the link is made on the POSIX side, which Wine does not show as one"; then
            mkdir tree elsewhere
            head -c 500 /dev/urandom >tree/a.dt
            head -c 500 /dev/urandom >tree/b.dt
            read -ra words <<<"$options"
            if [[ $options == *--check* ]]; then
                # The outputs as a conversion makes them, the link leading
                # to a.dt's.
                convert "${words[@]:1}" tree
                mv "$link" elsewhere/victim
            else
                bytes "$H 41" >elsewhere/victim
            fi
            victim=$(hex elsewhere/victim)
            ln -s "$PWD/elsewhere/victim" "$link"
            convert "${words[@]}" tree
            expect_lines "dt3conv-batch: $link: Symbolic link, not followed"
            expect_unchanged elsewhere/victim "$victim"
            [[ $options == *-o* ]] || expect_same_as_reference tree/b
        fi
    fi
done <<'ROWS'
-r|tree/a.dt3
--check -r|tree/a.dt3
--check -r -o out|out/tree/a.dt3
ROWS

# A folder of the tree swapped for a link to a folder outside it, and back,
# again and again while the walk goes on, each swap one atomic exchange
# (renameat2), so that the name always is, now the folder, now the link.
# Folders are entered relative to their parent and files opened relative to
# theirs, never through a link: nothing below "outside", which holds the
# same names as the folder, is ever converted. Of eight folders made, the
# one read last is kept, after most of 300 files converted one at a time,
# so that the walk reads it as a folder and opens it later: a run that
# finds the link then says so in a line, which shows the swap met the walk
# (about one run in six here, fewer in the slower sanitizer builds); the
# test runs until one has, 500 runs at most.
if new_case "-r: a folder swapped for a link during the walk is never followed"; then
    if ! posix_only "Wine opens a name in a folder's handle by the folder's path, which the swap redirects (outputs land outside); Windows looks the name up in the folder itself"; then
        :
    elif ! command -v python3 >/dev/null; then
        fail "python3 is not installed: nothing to swap the folder with"
    else
        chmod 777 .
        mkdir -p tree outside stage
        for i in $(seq -w 300); do
            : >"tree/f$i.dt"
        done
        mkdir tree/s1 tree/s2 tree/s3 tree/s4 tree/s5 tree/s6 tree/s7 tree/s8
        swapped=$(ls -U tree | grep '^s' | tail -n 1)
        find tree -name 's?' ! -name "$swapped" -delete
        for i in $(seq -w 40); do
            head -c 3000 /dev/urandom >"tree/$swapped/in$i.dt"
            cp "tree/$swapped/in$i.dt" "outside/in$i.dt"
        done
        ln -s "$PWD/outside" "stage/$swapped"
        chmod -R 777 tree outside stage
        python3 - "$PWD" "$swapped" <<'SWAP' &
import ctypes, os, sys, time
os.chdir(sys.argv[1])
folder, link = ("tree/" + sys.argv[2]).encode(), ("stage/" + sys.argv[2]).encode()
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
while not os.path.exists("stop"):
    if libc.renameat2(AT_FDCWD, folder, AT_FDCWD, link, RENAME_EXCHANGE) != 0:
        sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
    time.sleep(0.0002)
SWAP
        swapper=$!
        met=0
        for run_number in $(seq 500); do
            convert_as_user -r -j 1 tree
            escaped=$(find outside -name '*.dt3' | head -n 3 | tr '\n' ' ')
            if [ -n "$escaped" ]; then
                fail "run $run_number converted outside the tree: $escaped"
                break
            fi
            # The reason is looked up after the open failed, by when the
            # swap may have put the folder back: "Not a directory" then.
            stray=$(grep -v -e "^dt3conv-batch: tree/$swapped: Symbolic link, not followed\$" \
                -e "^dt3conv-batch: tree/$swapped: Not a directory\$" <<<"$err" | grep .)
            [ -z "$stray" ] || fail "run $run_number: $(outcome)"
            if [ -n "$err" ] && [ -z "$stray" ]; then
                met=$((met + 1))
                break
            fi
        done
        touch stop
        wait "$swapper" || fail "the swapper failed"
        [ "$met" -gt 0 ] || [ -n "$escaped" ] || fail "in 500 runs no walk read tree/$swapped as a folder and found a link to open"
    fi
fi

if new_case "-r: a folder that cannot be read is one line, the rest converted"; then
    if posix_only "Wine does not keep a folder's permission bits from its user"; then
        chmod 777 .
        mkdir -p tree/closed tree/open
        head -c 500 /dev/urandom >tree/open/a.dt
        head -c 500 /dev/urandom >tree/closed/b.dt
        chmod -R 777 tree
        chmod 000 tree/closed
        convert_as_user -r tree
        expect_lines "dt3conv-batch: tree/closed: Permission denied"
        chmod 755 tree/closed
        expect_same_as_reference tree/open/a
        expect_absent tree/closed/b.dt3
    fi
fi

# Rows: the operands after -r, then the one line expected; each names a
# fault of the look-up that a walk meets before it starts.
while IFS='|' read -r operands line; do
    if new_case "-r $operands: the system's reason, the rest converted"; then
        head -c 500 /dev/urandom >a.dt
        : >file
        read -ra words <<<"$operands"
        convert -r "${words[@]}" a.dt
        # Windows finds no file below a file, rather than no folder.
        [ "$windows" -eq 0 ] || line=${line/Not a directory/No such file or directory}
        expect_lines "$line"
        expect_same_as_reference a
    fi
done <<'ROWS'
missing|dt3conv-batch: missing: No such file or directory
file/inside|dt3conv-batch: file/inside: Not a directory
ROWS

if new_case "-r with no FILE walks the current folder"; then
    mkdir -p one/two
    for name in top one/mid one/two/deep; do
        head -c 500 /dev/urandom >"$name.dt"
    done
    printf 'x.dt\n' >list
    launch bash -c '"$@" <list' walk -- -r
    expect_success
    expect_same_as_reference top one/mid one/two/deep
fi

# The jobs of a walk take folders: a job keeps to a folder no other is in
# while there is one, and runs of a folder's names go to the jobs that find
# none. Seen in the inputs each thread opens (strace -f), each input named
# after its folder. Rows: the jobs, the folders and the files in each
# (0 folders: the files in the tree itself), and what must hold.
#   order: with one job, the order find gives (the listings', depth first,
#          each folder's files before the subfolders met after them);
#   apart: the folder begun second is begun before the first is half done
#          (on btrfs, where the jobs share a folder, after);
#   every: every job converts some of the files.
while IFS='|' read -r jobs folders files wanted; do
    if new_case "-r -j $jobs over $folders folders of $files files: $wanted"; then
        if needs_strace; then
            mkdir tree
            if [ "$folders" -eq 0 ]; then
                for i in $(seq "$files"); do : >"tree/top-$i.dt"; done
            fi
            for d in $(seq "$folders"); do
                mkdir "tree/d$d"
                for i in $(seq "$files"); do : >"tree/d$d/d$d-$i.dt"; done
                [ "$wanted" != order ] || { mkdir "tree/d$d/sub" && : >"tree/d$d/sub/s$d.dt" && : >"tree/t$d.dt"; }
            done
            launch env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
                strace -f -o "$work/calls" -e trace=openat -- -j "$jobs" -r tree
            expect_success
            # "THREAD NAME" for each input opened, in the order of the calls.
            opened=$(sed -nE 's/^([0-9]+) +openat\([0-9]+, "([^"]*\.dt)", O_RDONLY.*/\1 \2/p' "$work/calls")
            total=$(find tree -name '*.dt' | wc -l)
            [ "$(wc -l <<<"$opened")" -eq "$total" ] || fail "$(wc -l <<<"$opened") inputs opened, not $total"
            case $wanted in
            order)
                [ "$(cut -d' ' -f2 <<<"$opened")" = "$(find tree -name '*.dt' -printf '%f\n')" ] ||
                    fail "the order was $(cut -d' ' -f2 <<<"$opened" | tr '\n' ' ')"
                ;;
            apart)
                one=$(head -n 1 <<<"$opened" | sed -E 's/.* (d[0-9]+)-.*/\1/')
                other=d1
                [ "$one" != d1 ] || other=d2
                first=$(grep -n " $other-" <<<"$opened" | head -n 1 | cut -d: -f1)
                before=$(head -n "$first" <<<"$opened" | grep -c " $one-")
                if [ "$(stat -f -c %T tree)" = btrfs ]; then
                    [ "$before" -ge $((files / 2)) ] || fail "on btrfs $other was begun after $before of the files of $one"
                else
                    [ "$before" -lt $((files / 2)) ] || fail "$other was begun after $before of the files of $one"
                fi
                ;;
            every)
                threads=$(cut -d' ' -f1 <<<"$opened" | sort -u | wc -l)
                [ "$threads" -eq "$jobs" ] || fail "$threads of the $jobs jobs converted files"
                ;;
            esac
        fi
    fi
done <<'ROWS'
1|3|5|order
2|2|200|apart
4|0|400|every
ROWS

if new_case "a NUL byte in a name without -0: one line, the other names converted"; then
    for name in a b c; do
        head -c 700 /dev/urandom >"$name.dt"
    done
    printf 'a.dt\0b.dt\nc.dt\n' >list
    launch bash -c '"$@" <list' names -- -
    expect_lines "dt3conv-batch: 'a.dt'\$'\\000''b.dt': Name holds a NUL byte (-0 reads names that end with one)"
    expect_same_as_reference c
    expect_absent a.dt3 b.dt3
fi

# A low limit on open files fails no file: the jobs are fitted to it, and a
# job that still finds none free waits for another's file to end. 24 open
# files at most, for 300 files and 15 jobs asked for.
if new_case "a limit of 24 open files: all of 300 files converted, -j 15"; then
    if posix_only "Windows has no limit of open files to set"; then
        mkdir t t/sub
        for i in $(seq 300); do
            head -c 2000 /dev/urandom >"t/$((i % 2 == 0 ? 0 : 1))$i.dt"
        done
        mv t/1*.dt t/sub/
        launch prlimit --nofile=24:24 -- -q -j 15 -r t
        expect_success
        [ "$(find t -name '*.dt3' | wc -l)" -eq 300 ] || fail "$(find t -name '*.dt3' | wc -l) of 300 converted"
        expect_same_as_reference t/02 t/sub/1299
    fi
fi

# The open of one input fails with "Too many open files" once (strace): its
# job waits for another's file to end and tries it again. A job alone
# cannot wait for another: the file fails, the rest are converted. Rows:
# the jobs, and the lines of the run.
while IFS='|' read -r jobs line; do
    if new_case "too many open files: a job waits for another's file, -j $jobs"; then
        if needs_strace; then
            mkdir t
            for i in $(seq 200); do
                head -c 2000 /dev/urandom >"t/f$i.dt"
            done
            inject t/f100.dt openat error=EMFILE:when=1 -j "$jobs" t/f*.dt
            converted=200
            if [ -z "$line" ]; then
                expect_success
            else
                expect_lines "$line"
                converted=199
            fi
            [ "$(find t -name '*.dt3' | wc -l)" -eq "$converted" ] ||
                fail "$(find t -name '*.dt3' | wc -l) of 200 converted, expected $converted"
        fi
    fi
done <<'ROWS'
4|
1|dt3conv-batch: t/f100.dt: Too many open files
ROWS

if new_case "-j 0, as no -j, runs one job a processor"; then
    if needs_strace && command -v taskset >/dev/null; then
        for name in a b c d e f; do
            head -c 500 /dev/urandom >"$name.dt"
        done
        # The threads started count the jobs, the first being the main
        # thread; strace counts them for each -j.
        started=()
        for option in -j0 "" -j3 -j1; do
            launch env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
                taskset -c 0-2 strace -f -o "$work/calls" -e trace=clone,clone3 -- $option ./*.dt
            expect_success
            started+=("$(grep -c 'clone3\?(' "$work/calls")")
        done
        if [ "${started[0]}" -ne "${started[2]}" ] || [ "${started[1]}" -ne "${started[2]}" ] ||
            [ "${started[3]}" -ge "${started[2]}" ]; then
            fail "threads started on 3 processors with -j0, none, -j3, -j1: ${started[*]}"
        fi
    fi
fi

if new_case "names on standard input, one a line, and NUL-terminated with -0"; then
    for name in "one" "two words" "-three"; do
        head -c 700 /dev/urandom >"$name.dt"
    done
    printf '%s\n' "one.dt" "" "two words.dt" >list
    # launch gives the program an empty standard input: a shell gives the list.
    launch bash -c '"$@" <list' names -- -
    expect_success
    expect_same_as_reference one "two words"
    expect_absent ./-three.dt3
    rm -f ./*.dt3
    if [ "$windows" -eq 0 ]; then
        head -c 700 /dev/urandom >$'new\nline.dt'
        printf '%s\0' $'new\nline.dt' "-three.dt" >list0
        launch bash -c '"$@" <list0' names -- -0
        expect_success
        expect_same_as_reference $'new\nline' ./-three
    fi
fi

# Each output is given its name once whole (renamed into place, or an
# unnamed file linked there); with --sync the file reaches stable storage
# before it is named and its folder after. One job, so that the calls come in
# the files' order.
if new_case "--sync puts each output, then its folder, on stable storage"; then
    if needs_strace; then
        for name in a b c; do
            head -c 2000 /dev/urandom >"$name.dt"
        done
        for option in --sync --quiet; do
            # New outputs each time: one name given each.
            rm -f ./*.dt3
            # LeakSanitizer cannot run under ptrace; the rest of a sanitizer build can.
            launch env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
                strace -f -o "$work/calls" -e trace=fsync,fdatasync,rename,renameat,renameat2,linkat -- \
                -j 1 "$option" a.dt b.dt c.dt
            expect_success
            expect_same_as_reference a b c
            calls=$(sed -E 's/^[0-9]+ +//; s/\(.*//; s/^(rename|linkat).*/name/; s/^f(data)?sync$/sync/' "$work/calls" |
                grep -E '^(sync|name)$' | tr '\n' ' ')
            wanted="name name name "
            [ "$option" = --sync ] && wanted="sync name sync sync name sync sync name sync "
            [ "$calls" = "$wanted" ] || fail "$option: the calls were '$calls', expected '$wanted'"
        done
    fi
fi

if new_case "--sync converts onto the null device as dt3conv does"; then
    if posix_only "the test links the output to /dev/null"; then
        bytes "48 44 52 30 31 41" >a.dt
        ln -s /dev/null a.dt3
        convert --sync a.dt
        expect_success
    fi
fi

# --- Options -------------------------------------------------------------------
if new_case "--help and --version print to standard output"; then
    convert --help
    [ "$status" -eq 0 ] && [ -z "$err" ] || fail "--help: $(outcome)"
    grep -q '^Usage: dt3conv-batch \[OPTION\]... \[FILE\]...$' <<<"$out" || fail "--help has no usage line: '$out'"
    grep -q -- '-j, --jobs=N .* 1 to 127' <<<"$out" || fail "--help does not give the most jobs: '$out'"
    convert --version
    [ "$status" -eq 0 ] && [ -z "$err" ] || fail "--version: $(outcome)"
    [[ $out =~ ^dt3conv-batch\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$out'"
    if [ "$windows" -eq 0 ]; then
        launch bash -c '"$@" >/dev/full' help -- --help
        [ "$status" -eq 1 ] && [ "$err" = "dt3conv-batch: standard output: No space left on device" ] ||
            fail "--help to a full disk: $(outcome)"
    fi
fi

# A usage error ends the run before anything is opened: status 2, its line
# and the usage on standard error, nothing on standard output. Each usage
# error's line is in the unit tests' table (settings_test.cpp). A glob's
# first name taken for the list of --failed-names is one: that file, an
# input, is left as it was.
if new_case "a usage error: status 2, its line and the usage, nothing written"; then
    bytes "$H 41" >f1.dt
    bytes "$H 42" >f2.dt
    launch bash -c '"$@" -v --failed-names *.dt' run --
    expected="dt3conv-batch: --failed-names: f1.dt: Ends in .dt or .dt3, as inputs and outputs do
Usage: dt3conv-batch [OPTION]... [FILE]...
Try 'dt3conv-batch --help' for more."
    [ "$status" -eq 2 ] && [ -z "$out" ] && [ "$err" = "$expected" ] ||
        fail "$(outcome), expected exit status 2 and '$expected'"
    [ "$(hex f1.dt)" = "$H 41" ] || fail "f1.dt is $(shown f1.dt)"
    expect_absent f1.dt3 f2.dt3
fi

# --- Progress ------------------------------------------------------------------
# Only on a terminal (on_terminal gives the program one) and only in a run that
# lasts over a second: the second name comes 1.5 s after the first. The line
# is erased at the end; -q leaves it out.
if new_case "progress on a terminal, erased at the end; none with -q"; then
    if posix_only "Wine gives no terminal to a console program here" && needs_terminal; then
        for name in a b; do
            head -c 1000 /dev/urandom >"$name.dt"
        done
        for option in --sync -q; do
            rm -f names a.dt3 b.dt3
            mkfifo names
            (printf 'a.dt\n' && sleep 1.5 && printf 'b.dt\n') >names &
            writer=$!
            on_terminal bash -c '"$@" <names' run "${run[@]}" "$option"
            wait "$writer"
            [ "$status" -eq 0 ] || fail "$option: exit status $status under a terminal"
            expect_same_as_reference a b
            shown=$(tr '\r' '\n' <"$work/typescript" | grep -c '^dt3conv-batch: 2 \(of 2 \)\?files, 0.0 MiB, ')
            # The summary line follows the erased line, on a terminal.
            erased=$(tr '\r' '\n' <"$work/typescript" |
                grep -c $'^\e\\[K\\(dt3conv-batch: 2 converted, 0 skipped, 0 failed, .*\\)\\?$')
            if [ "$option" = -q ] && [ "$shown$erased" != 00 ]; then
                fail "-q: a progress line was shown"
            elif [ "$option" != -q ] && { [ "$shown" -lt 1 ] || [ "$erased" -ne 1 ]; }; then
                fail "the progress line was drawn $shown times and erased $erased times:" \
                    "$(od -c "$work/typescript" | head -20)"
            fi
        done
    fi
fi

# The total is known from the start for names on the command line, and
# shown: each of three inputs takes 0.6 s to open (strace), so that a line
# is drawn after the first or the second.
if new_case "progress on a terminal counts the names given: of 3"; then
    if posix_only "Wine gives no terminal to a console program here" && needs_terminal && needs_strace; then
        for name in a b c; do
            head -c 1000 /dev/urandom >"$name.dt"
        done
        on_terminal env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
            strace -f -o /dev/null -P a.dt -P b.dt -P c.dt -e trace=openat \
            -e inject=openat:delay_enter=600000 -- "${run[@]}" -j 1 a.dt b.dt c.dt
        [ "$status" -eq 0 ] || fail "exit status $status under a terminal"
        expect_same_as_reference a b c
        drawn=$(terminal_lines | grep '^dt3conv-batch: [0-9]* \(of [0-9]* \)\?files\?,')
        grep -q '^dt3conv-batch: [12] of 3 files, ' <<<"$drawn" && ! grep -qv ' of 3 files, ' <<<"$drawn" ||
            fail "the progress lines drawn: '$drawn'"
    fi
fi

# Names typed on the terminal that the line would be drawn on: no line is
# drawn while they are read, though one is due (a.dt, given too, takes 1.5 s
# to open while another job awaits the names); then b.dt is typed, and the
# end of the names (Ctrl-D).
if new_case "no progress line while names are typed on its terminal"; then
    if posix_only "Wine gives no terminal to a console program here" && needs_terminal && needs_strace; then
        for name in a b; do
            head -c 1000 /dev/urandom >"$name.dt"
        done
        on_terminal env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
            strace -f -o /dev/null -P a.dt -e trace=openat -e inject=openat:delay_enter=1500000 -- \
            "${run[@]}" -j 2 a.dt - < <(sleep 2.5 && printf 'b.dt\n' && sleep 0.5 && printf '\004' && sleep 1)
        expect_same_as_reference a b
        shown=$(terminal_lines)
        grep -q '^dt3conv-batch: 2 converted, 0 skipped, 0 failed' <<<"$shown" ||
            fail "the run did not end on its terminal: $shown"
        ! grep -q '^dt3conv-batch: [0-9]* \(of [0-9]* \)\?files\?,' <<<"$shown" ||
            fail "a progress line was drawn over the names typed: $shown"
    fi
fi

# On a terminal of 40 columns, what it showed played (by python3) on a
# small model of the screen: printed bytes go at the cursor, wrapping at the
# last column; a carriage return goes to the first column; ESC [ K erases to
# the end of the line; a blank covers. The line is never wider than the
# screen, so nothing wraps, and at the end the screen is blank: no stale line
# is left. The names come apart (a pause of 1.3 s, then 0.3 s), so that the
# line is drawn after the failure and after the last file: it counts the
# failure apart from the files converted, and one file as "1 file". What is
# too wide loses whole fields, the rate and then the bytes, never part of
# one: here "dt3conv-batch: 1 file, 1 failed", 31 columns of 39.
if new_case "progress on a 40-column terminal: whole fields that fit, erased, failures apart"; then
    if ! posix_only "Wine gives no terminal to a console program here"; then
        :
    elif ! command -v python3 >/dev/null; then
        fail "python3 is not installed: no model of the screen"
    elif needs_terminal; then
        for name in a b; do
            head -c 1000 /dev/urandom >"$name.dt"
        done
        mkfifo names
        (printf 'a.dt\n' && sleep 1.3 && printf 'missing.dt\n' && sleep 0.3 && printf 'b.dt\n') >names &
        writer=$!
        on_terminal -w 40 bash -c '"$@" <names' run "${run[@]}"
        wait "$writer"
        [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
        screen=$(python3 - "$work/typescript" <<'TERMINAL'
import sys
columns = 40
with open(sys.argv[1], "rb") as shown:
    text = shown.read().decode("latin-1").replace("\r\n", "\n")
rows, continued, row, column = [[" "] * columns], [False], 0, 0
i = 0
while i < len(text):
    if text.startswith("\x1b[K", i):
        rows[row][column:] = [" "] * (columns - column)
        i += 3
        continue
    byte = text[i]
    i += 1
    if byte == "\r":
        column = 0
        continue
    if byte == "\n" or column == columns:
        row, column = row + 1, 0
        rows.append([" "] * columns)
        continued.append(byte != "\n")
    if byte != "\n":
        rows[row][column] = byte
        column += 1
# Rows that a wrap continues make one line with the row before.
lines = []
for cells, more in zip(rows, continued):
    if more:
        lines[-1] = (lines[-1][0] + "".join(cells), True)
    else:
        lines.append(("".join(cells), False))
for line, wraps in lines:
    if line.strip():
        print("left", line.rstrip() + (" (wrapped)" if wraps else ""))
for line in text.replace("\n", "\r").split("\r"):
    if line:
        print("drawn", line.replace("\x1b[K", ""))
TERMINAL
        )
        # The message of the failure and the summary line at the end, wider
        # than the screen, wrap as they may.
        left=$(grep '^left ' <<<"$screen" |
            grep -v '^left dt3conv-batch: missing.dt: No such file or directory (wrapped)$' |
            grep -v '^left dt3conv-batch: 2 converted, 0 skipped, 1 failed, .* MiB/s (wrapped)$')
        [ -z "$left" ] || fail "lines left on the screen, wrapped or stale: $left"
        grep -qx 'drawn dt3conv-batch: 1 file, 1 failed' <<<"$screen" ||
            fail "no line for one file and one failure: $screen"
        # Whether the end of the names is known by then is the workers' race.
        grep -qx 'drawn dt3conv-batch: 2 \(of 3 \)\?files, 1 failed' <<<"$screen" ||
            fail "no line for two files and one failure: $screen"
        cut=$(grep '^drawn ' <<<"$screen" | grep -v -e '^drawn dt3conv-batch: missing.dt: ' \
            -e '^drawn dt3conv-batch: 2 converted, ' |
            grep -vxE 'drawn dt3conv-batch: [0-9]+ (of [0-9]+ )?files?(, 1 failed)?')
        [ -z "$cut" ] || fail "progress lines not made of whole fields: $cut"
        expect_same_as_reference a b
    fi
fi

# --- An interrupt ----------------------------------------------------------------
# signals_testable: true when the program under test takes POSIX signals as
# it would on its own; else skips the open case and returns 1.
signals_testable() {
    if ! posix_only "Wine has no POSIX signals"; then
        return 1
    elif grep -q __tsan_init "${run[-1]}"; then
        skip "ThreadSanitizer holds a signal back until the thread calls into it: the moment is its own"
        return 1
    fi
}

# watch PID: a watchdog that kills PID after time_limit seconds, ending
# with it and holding none of the script's output open; its PID in
# watchdog.
watch() {
    local watched=$1
    (
        for _ in $(seq $((time_limit * 10))); do
            kill -0 "$watched" || exit 0
            sleep 0.1
        done
        kill -KILL "$watched"
    ) >/dev/null 2>&1 &
    watchdog=$!
}

# Names come through a FIFO that the test holds open and stops writing to,
# so the batch is surely waiting for the next name when the signal comes.
# The run ends while the FIFO is still open: no name is awaited any longer,
# none is converted after the signal, and the last line counts the files
# converted and says how to convert the rest; with --failed-names, the names
# listed, the two operands after "-", and that standard input was not read
# to its end, since it would wait. A run that went on waiting is killed by
# the watchdog and fails.
for listed in "" --failed-names=redo; do
    if new_case "SIGINT while names are awaited ends the run at once${listed:+, $listed}"; then
        if signals_testable; then
            for name in a b x y; do
                head -c 1000 /dev/urandom >"$name.dt"
            done
            mkfifo names
            # Not under timeout, which would take the signal itself.
            "${run[@]}" -j 2 $listed - x.dt y.dt <names >"$work/stdout.txt" 2>"$work/stderr.txt" &
            pid=$!
            watch "$pid"
            exec 3>names
            printf '%s\n' a.dt b.dt >&3
            for _ in $(seq 100); do
                [ -e a.dt3 ] && [ -e b.dt3 ] && break
                sleep 0.1
            done
            kill -INT "$pid"
            wait "$pid"
            status=$?
            exec 3>&-
            kill "$watchdog" 2>/dev/null
            wait "$watchdog" 2>/dev/null
            err=$(<"$work/stderr.txt")
            out=$(<"$work/stdout.txt")
            expect_same_as_reference a b
            expect_absent x.dt3 y.dt3
            if [ -z "$listed" ]; then
                expect_lines "dt3conv-batch: Interrupted: 2 files converted; run again with -u to convert the rest"
            else
                expect_lines "dt3conv-batch: Interrupted: 2 files converted, 2 not converted, listed in redo, and more not read; run again with -u to convert the rest"
                [ "$(tr '\0' ' ' <redo)" = "x.dt y.dt " ] || fail "listed: $(od -c redo)"
            fi
        fi
    fi
done

# A second signal ends the run at once, in the middle of a file: each write
# of its output is held for a second (strace), so that the file is surely
# in progress when both signals come. Two of one kind would merge while the
# process is held; SIGINT and SIGTERM are both delivered, SIGINT first. The
# process ends by the second, with no line of its own.
if new_case "a second signal ends the run in the middle of a file"; then
    if signals_testable && needs_strace; then
        head -c 2000000 /dev/urandom >big.dt
        : >big.dt3
        # The output is written into its temporary, named or not (O_TMPFILE,
        # "(deleted)"): every write waits.
        env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -o /dev/null \
            -e trace=write,pwrite64 -e inject=write,pwrite64:delay_enter=1000000 -- \
            "${run[@]}" -j 1 big.dt >"$work/stdout.txt" 2>"$work/stderr.txt" &
        tracer=$!
        watch "$tracer"
        pid=""
        for _ in $(seq 100); do
            pid=$(pgrep -P "$tracer")
            [ -n "$pid" ] && ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -e 'big\.dt3\.partial\.' -e ' (deleted)$' && break
            sleep 0.1
        done
        kill -INT "$pid"
        kill -TERM "$pid"
        wait "$tracer"
        status=$?
        kill "$watchdog" 2>/dev/null
        wait "$watchdog" 2>/dev/null
        err=$(grep -v '^strace: ' "$work/stderr.txt")
        if [ "$status" -ne 143 ] || [ -n "$err" ]; then
            fail "$(outcome), expected the end by SIGTERM (status 143) and no line"
        fi
        # The temporary went with the run; the old output is as it was.
        [ -z "$(find . -name '.*.partial.*')" ] && [ ! -s big.dt3 ] ||
            fail "after the second signal: $(ls -la)"
    fi
fi

summary
