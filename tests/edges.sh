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

program=$(realpath "$1")
shift
runner=("$@")
windows=0
case $program in *.exe) windows=1 ;; esac
if [ "$windows" -eq 1 ] && [ "$(id -u)" -eq 0 ]; then
    exec setpriv --reuid=65534 --regid=65534 --clear-groups \
        env HOME="$(dirname "${WINEPREFIX:?WINEPREFIX must be set}")" bash "$0" "$program" "${runner[@]}"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-edges.XXXXXX")
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
# A copy every user may run, wherever the build folder is.
mkdir "$work/bin"
cp "$program" "$work/bin/"
chmod 755 "$work/bin" "$work/bin/$(basename "$program")"
run=("${runner[@]}" "$work/bin/$(basename "$program")")
# Runs what follows it where permission bits are obeyed.
if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
    as_user=()
fi

passed=0
failed=0
skipped=0
case_name=""
case_failed=0

# new_case NAME: starts a case in a fresh folder, entered, that every user may
# write.
new_case() {
    case_name=$1
    case_failed=0
    cd "$work" || exit 1
    chmod -R u+rwx "$work/case" 2>/dev/null
    rm -rf "$work/case"
    mkdir "$work/case"
    chmod 777 "$work/case"
    cd "$work/case" || exit 1
}

# end_case: counts the case as passed unless something in it failed.
end_case() {
    if [ "$case_failed" -eq 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
}

fail() {
    echo "FAIL: $case_name: $*"
    case_failed=1
}

# skip_case REASON: ends the current case as skipped, saying why.
skip_case() {
    echo "SKIP: $case_name: $1"
    skipped=$((skipped + 1))
}

# hex FILE: the bytes of FILE as space-separated hexadecimal pairs.
hex() { od -An -v -tx1 <"$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//' | tr a-f A-F; }

# expect_unchanged NAME HEX: NAME still holds exactly the bytes HEX.
expect_unchanged() {
    [ "$(hex "$1")" = "$2" ] || fail "$1 was changed: '$(hex "$1")', expected '$2'"
}

# convert_closed FDS [PREFIX...] -- ARGS...: runs PREFIX and the converter
# with ARGS in the case folder, with the standard descriptors listed in FDS
# ("0 2", or "" for none) closed; the others read /dev/null and write
# stdout.txt and stderr.txt. Sets status and err (empty when standard error
# was closed).
convert_closed() {
    local fds=$1 fd
    shift
    local prefix=()
    while [ "$1" != -- ]; do
        prefix+=("$1")
        shift
    done
    shift
    rm -f stdout.txt stderr.txt
    (
        exec </dev/null >stdout.txt 2>stderr.txt
        for fd in $fds; do
            case $fd in
            0) exec 0<&- ;;
            1) exec 1>&- ;;
            2) exec 2>&- ;;
            esac
        done
        exec "${prefix[@]}" "${run[@]}" "$@"
    )
    status=$?
    err=$(tr -d '\r' <stderr.txt)
    rm -f stdout.txt stderr.txt
}

# expect_refused FDS MESSAGE: exit status 1, and MESSAGE on standard error
# unless FDS closed it.
expect_refused() {
    [ "$status" -ne 124 ] || fail "hung"
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    case " $1 " in
    *" 2 "*) ;;
    *) [ "$err" = "$2" ] || fail "stderr '$err', expected '$2'" ;;
    esac
}

H="48 44 52 30 31"
header_and_41() { printf 'HDR01\x41\x9f\x01'; }
INPUT="$H 41 9F 01"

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
        new_case "closed descriptors $fds: both cases"
        skip_case "Wine's own connection takes a closed standard error"
        continue
    fi
    new_case "closed descriptors $fds: input and output the same file"
    header_and_41 >t.dt
    ln t.dt t.dt3
    convert_closed "$fds" timeout 60 -- t
    expect_refused "$fds" "dt3conv: t.dt and t.dt3 are the same file"
    expect_unchanged t.dt "$INPUT"
    end_case

    new_case "closed descriptors $fds: an output that cannot be written"
    header_and_41 >t.dt
    printf '\x01\x02\x03' >t.dt3
    chmod 444 t.dt3
    convert_closed "$fds" "${as_user[@]}" timeout 60 -- t
    expect_refused "$fds" "dt3conv: t.dt3: Permission denied"
    expect_unchanged t.dt "$INPUT"
    chmod 644 t.dt3
    expect_unchanged t.dt3 "01 02 03"
    end_case
done

new_case "closed descriptors: the null device cannot be opened, nothing is touched"
if [ "$windows" -eq 1 ]; then
    skip_case "Windows has no descriptor limit to exhaust"
elif [ "${#runner[@]}" -gt 0 ]; then
    skip_case "the emulator needs descriptors of its own"
elif grep -q __asan_init "$program"; then
    skip_case "the sanitizer's run-time needs descriptors of its own"
else
    # With a limit of one descriptor, the closed input takes /dev/null and
    # there is no room for the closed output.
    header_and_41 >t.dt
    convert_closed "0 1" bash -c 'ulimit -n 1 && exec timeout 60 "$@"' limit -- t
    expect_refused "" "dt3conv: /dev/null: Too many open files"
    expect_unchanged t.dt "$INPUT"
    [ ! -e t.dt3 ] || fail "t.dt3 was created"
fi
end_case

# --- Outputs that cannot be positioned -------------------------------------
new_case "output: a FIFO with no reader is refused at once"
if [ "$windows" -eq 1 ]; then
    skip_case "Windows has no FIFOs"
else
    header_and_41 >t.dt
    mkfifo t.dt3
    convert_closed "" timeout 60 -- t
    expect_refused "" "dt3conv: t.dt3: Not a regular file or device"
    [ -p t.dt3 ] || fail "the FIFO was replaced"
fi
end_case

new_case "output: a FIFO with a reader gets no byte"
if [ "$windows" -eq 1 ]; then
    skip_case "Windows has no FIFOs"
else
    header_and_41 >t.dt
    mkfifo t.dt3
    # The reader's open waits for a writer; the converter's open is one.
    timeout 60 cat t.dt3 >read.txt &
    reader=$!
    convert_closed "" timeout 60 -- t
    # Unblocks the reader if the converter never opened the FIFO.
    exec 3<>t.dt3
    exec 3>&-
    wait "$reader"
    expect_refused "" "dt3conv: t.dt3: Not a regular file or device"
    [ ! -s read.txt ] || fail "the reader got $(wc -c <read.txt) bytes"
fi
end_case

new_case "output: a socket is refused"
if [ "$windows" -eq 1 ]; then
    skip_case "Windows has no sockets in its file system"
elif ! command -v perl >/dev/null; then
    skip_case "perl, which makes the socket, is not installed"
elif ! perl -MSocket -e 'socket(my $s, PF_UNIX, SOCK_STREAM, 0) || die "$!\n"; bind($s, pack_sockaddr_un("t.dt3")) || die "$!\n"'; then
    fail "perl could not make a socket"
else
    header_and_41 >t.dt
    convert_closed "" timeout 60 -- t
    expect_refused "" "dt3conv: t.dt3: Not a regular file or device"
    [ -S t.dt3 ] || fail "the socket was replaced"
fi
end_case

# --- An output that may be written but not read -----------------------------
new_case "output: an existing one of mode 0222 is refused, unchanged"
header_and_41 >t.dt
printf '\x01\x02\x03' >t.dt3
chmod 222 t.dt3
convert_closed "" "${as_user[@]}" timeout 60 -- t
expect_refused "" "dt3conv: t.dt3: Permission denied"
chmod 644 t.dt3
expect_unchanged t.dt3 "01 02 03"
end_case

# --- The length at open ------------------------------------------------------
new_case "input: a pseudo-file that reports length 0 converts as empty"
if [ "$windows" -eq 1 ] || [ ! -r /proc/version ]; then
    skip_case "no /proc"
else
    ln -s /proc/version t.dt
    convert_closed "" timeout 60 -- t
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0 (stderr: $err)"
    expect_unchanged t.dt3 "00 00 00 00 00 00 00"
fi
end_case

if [ "$skipped" -gt 0 ]; then
    echo "$skipped cases skipped, each named above"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
