#!/usr/bin/env bash
# End-to-end cases of dt3conv-batch -c, the filter: what it writes to
# standard output is byte for byte what dt3conv writes for a file of the same
# content, whatever standard input is (a pipe fed in pieces, a regular file
# read from where it stands, a socket, a FIFO); a failure of either stream
# (a reader that stops early, a full device, a closed descriptor, a read
# that fails) is one line and status 1; a terminal is refused. Its usage
# errors are in the unit tests' table (settings_test.cpp). Each case runs
# in a fresh folder.
#
# usage: filter.sh DT3CONV-BATCH [RUNNER...]
#
# dt3conv, the reference, is taken from beside DT3CONV-BATCH and run through
# the same RUNNER.
set -u
. "$(dirname "$0")/../harness/lib.sh"
start_end_to_end filter "$0" "$@"

batch_program=${run[${#run[@]} - 1]}
reference=${batch_program%/*}/dt3conv${batch_program##*/dt3conv-batch}
cp "$(dirname "$(realpath "$1")")/${reference##*/}" "$reference"
reference_run=("${run[@]:0:${#run[@]}-1}" "$reference")
filter=("${run[@]}" -c)

# reference_of FILE: writes what dt3conv makes of a file with FILE's bytes to
# FILE.want.
reference_of() {
    mkdir -p reference
    cp -- "$1" reference/t.dt
    (cd reference && timeout "$time_limit" "${reference_run[@]}" t) || fail "dt3conv failed on $1"
    mv reference/t.dt3 "$1.want"
    rm -f reference/t.dt
}

# expect_output FILE GOT: GOT holds what dt3conv makes of FILE (reference_of).
expect_output() {
    [ -f "$1.want" ] || reference_of "$1"
    cmp -s "$1.want" "$2" || fail "$2 differs from dt3conv's output for $1 ($(wc -c <"$2") bytes, expected $(wc -c <"$1.want"))"
}

# filter_run [SHELL-REDIRECTIONS]: runs the filter (with ARGS from the array
# filter_args) under bash, with the redirections given, within the time
# limit; sets status and err (the carriage returns of a Windows program
# dropped).
filter_run() {
    timeout "$time_limit" bash -c "\"\$@\" $1 2>'$work/err'" bash "${filter[@]}" "${filter_args[@]}"
    status=$?
    err=$(tr -d '\r' <"$work/err")
    out=""
}

# expect_filter_failure MESSAGE FAULT: status 1 and exactly MESSAGE.
expect_filter_failure() {
    [ "$status" -eq 1 ] && [ "$err" = "$1" ] ||
        fail "$2: exit status $status, stderr '$err', expected status 1 and '$1'"
}

# Inputs at the edges of the header and of the windows, one whose last token
# misses its operand, and one of several windows.
make_inputs() {
    bytes "" >empty.dt
    bytes "01 02 03" >short.dt
    bytes "$H" >header.dt
    bytes "$H 41 05 07 9F 10 A9 22 C5 9F" >lone.dt
    { bytes "$H"; head -c 65531 /dev/urandom; } >window.dt
    { bytes "$H"; head -c 3000000 /dev/urandom; bytes "85"; } >large.dt
}
inputs=(empty short header lone window large)

if new_case "a pipe: the bytes of dt3conv, the input given whole or in pieces"; then
    make_inputs
    for input in "${inputs[@]}"; do
        cat "$input.dt" | "${filter[@]}" >"$input.piped" 2>"$work/err" ||
            fail "exit status $? on a pipe of $input.dt: $(cat "$work/err")"
        expect_output "$input.dt" "$input.piped"
        # A writer that pauses inside the header and inside a window.
        { head -c 3 "$input.dt"; sleep 0.2; head -c 70000 "$input.dt" | tail -c +4; sleep 0.2; tail -c +70001 "$input.dt"; } |
            "${filter[@]}" - >"$input.pieces" 2>"$work/err" || fail "exit status $? on $input.dt in pieces"
        expect_output "$input.dt" "$input.pieces"
    done
fi

# A sync that the stream cannot have is none to fail: a pipe, the null
# device; a file is synced.
if new_case "--sync onto a pipe, the null device or a file: the bytes, no failure"; then
    make_inputs
    for target in "| cat >large.got" ">large.got"; do
        timeout "$time_limit" bash -c "\"\$@\" --sync large.dt 2>'$work/err' $target; exit \"\${PIPESTATUS[0]}\"" \
            bash "${filter[@]}"
        status=$?
        [ "$status" -eq 0 ] && [ ! -s "$work/err" ] || fail "--sync $target: exit status $status, stderr '$(cat "$work/err")'"
        expect_output large.dt large.got
    done
    filter_args=(--sync large.dt)
    filter_run ">/dev/null"
    [ "$status" -eq 0 ] && [ -z "$err" ] || fail "--sync onto the null device: exit status $status, stderr '$err'"
fi

if new_case "a regular file on standard input: from its offset to its length at open"; then
    make_inputs
    filter_args=()
    for input in "${inputs[@]}"; do
        filter_run "<$input.dt >$input.got"
        [ "$status" -eq 0 ] || fail "exit status $status on $input.dt: $err"
        expect_output "$input.dt" "$input.got"
    done
    # Started three bytes in, it converts what follows them.
    tail -c +4 large.dt >rest.dt
    { dd bs=3 count=1 of=/dev/null status=none; "${filter[@]}"; } <large.dt >rest.got
    expect_output rest.dt rest.got
    # Bytes appended once the filter runs are not read: the reader takes one
    # byte, appends to the input, then takes the rest.
    cp large.dt growing.dt
    "${filter[@]}" <growing.dt | { dd bs=1 count=1 status=none >first.got && printf 'GROWN' >>growing.dt && cat >rest.got; }
    cat first.got rest.got >grown.got
    expect_output large.dt grown.got
    [ "$(tail -c 5 growing.dt)" = GROWN ] || fail "the input was not appended to"
fi

if new_case "a named FILE to standard output, and - for standard input"; then
    make_inputs
    for input in "${inputs[@]}"; do
        "${filter[@]}" "$input.dt" >"$input.got" || fail "exit status $? on $input.dt"
        expect_output "$input.dt" "$input.got"
        "${filter[@]}" - <"$input.dt" >"$input.dash" || fail "exit status $? on - <$input.dt"
        expect_output "$input.dt" "$input.dash"
    done
    # Standard output is written where it stands and never cut.
    printf 'OLD' >appended
    "${filter[@]}" lone.dt >>appended || fail "exit status $? appending"
    { printf 'OLD'; cat lone.dt.want; } | cmp -s - appended || fail "appending to a file: $(shown appended)"
fi

if new_case "the input and standard output as one file are refused" &&
    posix_only "Wine gives no file index for the standard output a process inherits"; then
    bytes "$H 41 05 07 9F 10 A9 22 C5 9F" >lone.dt
    cp lone.dt same.dt
    filter_args=(same.dt)
    filter_run ">>same.dt"
    expect_filter_failure "dt3conv-batch: same.dt and standard output are the same file" "one file for both"
    cmp -s lone.dt same.dt || fail "same.dt was changed"
fi

if new_case "a name without .dt is refused"; then
    filter_args=(notes.txt)
    : >notes.txt
    filter_run ">out"
    expect_filter_failure "dt3conv-batch: notes.txt: Name does not end in .dt" "a name without .dt"
fi

# A reader that stops early ends the filter as it ends cat: by SIGPIPE,
# silently (status 141 in the shell). Started with SIGPIPE ignored, as cat
# then does, it says so in one line, status 1; so on Windows, which has no
# such signal, in either case.
if new_case "a reader that stops early: a silent SIGPIPE, or with it ignored one line"; then
    { bytes "$H"; head -c 4000000 /dev/urandom; } >big.dt
    for prefix in "" "trap '' PIPE;"; do
        timeout "$time_limit" bash -c "$prefix"'"$@" big.dt 2>"$0" | head -c 10 >/dev/null; exit "${PIPESTATUS[0]}"' \
            "$work/err" "${filter[@]}"
        status=$?
        err=$(tr -d '\r' <"$work/err")
        if [ -z "$prefix" ] && [ "$windows" -eq 0 ]; then
            [ "$status" -eq 141 ] && [ -z "$err" ] ||
                fail "a reader gone: exit status $status, stderr '$err', expected 141 (SIGPIPE) and silence"
        else
            expect_filter_failure "dt3conv-batch: standard output: Broken pipe" "a reader gone${prefix:+, SIGPIPE ignored}"
        fi
    done
fi

if new_case "standard output on a full device, or closed; standard input closed or failing" &&
    posix_only "/dev/full and descriptors closed at start are POSIX"; then
    make_inputs
    filter_args=(large.dt)
    filter_run ">/dev/full"
    expect_filter_failure "dt3conv-batch: standard output: No space left on device" "a full device"
    filter_run ">&-"
    expect_filter_failure "dt3conv-batch: standard output: Bad file descriptor" "standard output closed"
    filter_args=()
    filter_run "<&- >out"
    expect_filter_failure "dt3conv-batch: standard input: Bad file descriptor" "standard input closed"
    [ ! -s out ] || fail "with standard input closed, $(wc -c <out) bytes were written"
    mkdir folder
    filter_run "<folder >out"
    expect_filter_failure "dt3conv-batch: standard input: Is a directory (standard output is incomplete)" \
        "a read that fails"
    # A named input given with standard input closed needs none.
    filter_args=(lone.dt)
    filter_run "<&- >lone.got"
    [ "$status" -eq 0 ] || fail "exit status $status with standard input closed and a FILE: $err"
    expect_output lone.dt lone.got
fi

if new_case "a socket, both ways" && posix_only "the sockets are made by perl on POSIX"; then
    make_inputs
    for input in "${inputs[@]}"; do
        # Standard input and output each one end of a socket pair: one child
        # feeds the input's other end and shuts it, another drains the
        # output's other end into a file.
        timeout "$time_limit" perl -MSocket -e '
            my ($file, $got, @command) = @ARGV;
            socketpair(my $in, my $feed, AF_UNIX, SOCK_STREAM, 0) or die "socketpair: $!";
            socketpair(my $out, my $drain, AF_UNIX, SOCK_STREAM, 0) or die "socketpair: $!";
            if (!fork) { close $in; close $out; close $drain; open my $f, "<", $file or die;
                binmode $f; local $/; my $bytes = <$f>; select $feed; $| = 1; print $feed $bytes; shutdown $feed, 1; exit 0 }
            if (!fork) { close $in; close $out; close $feed; open my $g, ">", $got or die;
                binmode $g; local $/; my $bytes = <$drain>; print $g $bytes; exit 0 }
            close $feed; close $drain;
            open STDIN, "<&", $in or die; open STDOUT, ">&", $out or die; close $in; close $out;
            my $status = system @command; close STDOUT; close STDIN; wait; wait; exit($status >> 8)' \
            "$input.dt" "$input.got" "${filter[@]}" 2>"$work/err" ||
            fail "exit status $? over sockets for $input.dt: $(cat "$work/err")"
        expect_output "$input.dt" "$input.got"
    done
fi

if new_case "a FIFO, both ways; /dev/stdin naming a regular file or a pipe" &&
    posix_only "FIFOs and /dev/stdin are POSIX"; then
    make_inputs
    mkfifo in.fifo out.fifo
    for input in "${inputs[@]}"; do
        cat "$input.dt" >in.fifo &
        cat out.fifo >"$input.got" &
        timeout "$time_limit" "${filter[@]}" <in.fifo >out.fifo 2>"$work/err" ||
            fail "exit status $? through FIFOs for $input.dt: $(cat "$work/err")"
        wait
        expect_output "$input.dt" "$input.got"
    done
    # A FILE that is /dev/stdin is opened by name, as any input: a regular
    # file is converted whole, a pipe is not a regular file.
    ln -s /dev/stdin stdin.dt
    { dd bs=3 count=1 of=/dev/null status=none; "${filter[@]}" stdin.dt; } <large.dt >named.got
    expect_output large.dt named.got
    filter_args=(stdin.dt)
    filter_run "< <(cat large.dt) >out"
    expect_filter_failure "dt3conv-batch: stdin.dt: Not a regular file" "/dev/stdin on a pipe"
fi

if new_case "standard output on a terminal is refused" &&
    posix_only "the terminal is made by script" && needs_terminal; then
    bytes "$H 41 9F 10" >a.dt
    on_terminal "${filter[@]}" a.dt </dev/null
    screen=$(tr -d '\r' <"$work/typescript")
    [ "$status" -eq 1 ] &&
        [ "$screen" = "dt3conv-batch: standard output: Is a terminal; redirect it to a file or a pipe" ] ||
        fail "on a terminal: exit status $status, the terminal showed '$screen'"
fi

summary
