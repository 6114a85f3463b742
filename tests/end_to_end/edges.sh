#!/usr/bin/env bash
# End-to-end cases at the edges of the converter's surroundings: closed
# standard descriptors, outputs that cannot be positioned or read, and
# pseudo-files. Each case runs in a fresh folder and names what it proves.
#
# usage: edges.sh DT3CONV [RUNNER...]
#
# RUNNER runs the program: for a Windows build Wine (cmake/wine-run.sh), for
# an aarch64 build qemu-aarch64. Cases that cannot work through a runner or on
# Windows are skipped, each named. Cases that need permission bits to bite run
# as an unprivileged user when this script runs as root; for a Windows build
# the whole script then runs as that user, as Wine does.
set -u
. "$(dirname "$0")/../harness/lib.sh"
start_end_to_end edges "$0" "$@"
INPUT="$H 41 9F 01"

# closing FDS: sets closed to the launch prefix that starts the program with
# the standard descriptors listed in FDS ("0 2") closed.
closing() {
    local fd redirections=""
    for fd in $1; do
        redirections+="$fd>&- "
    done
    closed=(bash -c "exec $redirections\"\$@\"" closing)
}

# expect_refused FDS MESSAGE FAULT: refused with MESSAGE (expect_failure,
# FAULT naming what had to be refused); when FDS closed standard error, where
# the message is lost, only the exit status.
expect_refused() {
    case " $1 " in
    *" 2 "*) [ "$status" -eq 1 ] || fail "$3: $(outcome), expected exit status 1" ;;
    *) expect_failure "$2" "$3" ;;
    esac
}

# --- Closed standard descriptors -------------------------------------------
# A file opened while a standard descriptor is closed takes its number; a
# message meant for standard error then goes into that file. Every closed
# combination, with failures reported while both files are open (the same
# file through a link) or when the output cannot be opened.
for fds in "0" "1" "2" "0 1" "0 2" "1 2" "0 1 2"; do
    if [ "$windows" -eq 1 ] && [ "${fds#*2}" != "$fds" ]; then
        # Wine's launcher then takes descriptor 2 for its connection to the
        # Wine server, and standard error writes into that connection, which
        # breaks the server for every program sharing it.
        if new_case "closed descriptors $fds: both cases"; then
            skip "Wine's own connection takes a closed standard error"
        fi
        continue
    fi
    closing "$fds"

    if new_case "closed descriptors $fds: input and output the same file"; then
        bytes "$INPUT" >t.dt
        ln t.dt t.dt3
        launch "${closed[@]}" -- t
        expect_refused "$fds" "dt3conv: t.dt and t.dt3 are the same file" "input and output being one file"
        expect_unchanged t.dt "$INPUT"
    fi

    if new_case "closed descriptors $fds: an output that cannot be written"; then
        bytes "$INPUT" >t.dt
        bytes "01 02 03" >t.dt3
        chmod 444 t.dt3
        chmod 777 .
        launch "${unprivileged[@]}" "${closed[@]}" -- t
        expect_refused "$fds" "dt3conv: t.dt3: Permission denied" "a read-only output"
        expect_unchanged t.dt "$INPUT"
        chmod 644 t.dt3
        expect_unchanged t.dt3 "01 02 03"
    fi
done

if new_case "closed descriptors: the null device cannot be opened, nothing is touched"; then
    if [ "$windows" -eq 1 ]; then
        skip "Windows has no descriptor limit to exhaust"
    elif [ "${#run[@]}" -gt 1 ]; then
        skip "the emulator needs descriptors of its own"
    elif grep -qE "__asan_init|__tsan_init" "${run[-1]}"; then
        skip "the sanitizer's run-time needs descriptors of its own"
    else
        # With a limit of one descriptor, the closed input takes /dev/null and
        # there is no room for the closed output. The shell closes them before
        # it sets the limit: its exec with a command keeps copies of the
        # descriptors it redirects, for which one leaves no room.
        bytes "$INPUT" >t.dt
        launch bash -c 'exec 0>&- 1>&- && ulimit -n 1 && exec "$@"' limit -- t
        expect_refused "" "dt3conv: /dev/null: Too many open files" "no descriptor left for /dev/null"
        expect_unchanged t.dt "$INPUT"
        expect_absent t.dt3
    fi
fi

# --- Outputs that cannot be positioned -------------------------------------
if new_case "output: a FIFO with no reader is refused at once"; then
    if posix_only "Windows has no FIFOs"; then
        bytes "$INPUT" >t.dt
        mkfifo t.dt3
        convert t
        expect_refused "" "dt3conv: t.dt3: Not a regular file or device" "a FIFO as output"
        [ -p t.dt3 ] || fail "the FIFO was replaced"
    fi
fi

if new_case "output: a FIFO with a reader gets no byte"; then
    if posix_only "Windows has no FIFOs"; then
        bytes "$INPUT" >t.dt
        mkfifo t.dt3
        # The reader's open waits for a writer; the converter's open is one.
        timeout "$time_limit" cat t.dt3 >read.txt &
        reader=$!
        convert t
        # Unblocks the reader if the converter never opened the FIFO.
        exec 3<>t.dt3
        exec 3>&-
        wait "$reader"
        expect_refused "" "dt3conv: t.dt3: Not a regular file or device" "a FIFO with a reader as output"
        [ ! -s read.txt ] || fail "the reader got $(wc -c <read.txt) bytes"
    fi
fi

if new_case "output: a socket is refused"; then
    if [ "$windows" -eq 1 ]; then
        skip "Windows has no sockets in its file system"
    elif ! command -v perl >/dev/null; then
        skip "perl, which makes the socket, is not installed"
    elif ! perl -MSocket -e 'socket(my $s, PF_UNIX, SOCK_STREAM, 0) || die "$!\n"; bind($s, pack_sockaddr_un("t.dt3")) || die "$!\n"'; then
        fail "perl could not make a socket"
    else
        bytes "$INPUT" >t.dt
        convert t
        expect_refused "" "dt3conv: t.dt3: Not a regular file or device" "a socket as output"
        [ -S t.dt3 ] || fail "the socket was replaced"
    fi
fi

# --- An output that may be written but not read -----------------------------
if new_case "output: an existing one of mode 0222 is refused, unchanged"; then
    bytes "$INPUT" >t.dt
    bytes "01 02 03" >t.dt3
    chmod 222 t.dt3
    chmod 777 .
    convert_as_user t
    expect_refused "" "dt3conv: t.dt3: Permission denied" "an output that cannot be read"
    chmod 644 t.dt3
    expect_unchanged t.dt3 "01 02 03"
fi

# --- The length at open ------------------------------------------------------
if new_case "input: a pseudo-file that reports length 0 converts as empty"; then
    if [ "$windows" -eq 1 ] || [ ! -r /proc/version ]; then
        skip "no /proc"
    else
        ln -s /proc/version t.dt
        convert t
        expect_success
        expect_file t.dt3 "00 00 00 00 00 00 00"
    fi
fi

summary
