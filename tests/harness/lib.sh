# Shared pieces of the shell tests, sourced by each of them (bash): cases in
# fresh folders with their verdicts and a summary, bytes written and shown as
# hexadecimal, running a command as an unprivileged user, and running the
# program under test, plainly, unprivileged or with a system-call fault
# injected, always within a time limit.
#
# A test script calls start_work (or start_end_to_end), then runs its cases,
#     if new_case "what the case shows"; then
#         ...
#     fi
# and ends with summary, whose status becomes the script's. A case ends at the
# next new_case, at end_case or at summary. Every message names its case, and
# each expect_ function prints one FAIL line at most, however many of its
# checks miss.
#
# Two environment variables, for working on the cases:
#   DT3CONV_TEST_CASE=PATTERN   runs only the cases whose whole name matches
#                               the shell pattern PATTERN ('full disk*',
#                               '*FIFO*'); the others are not run, and the
#                               script fails when none matches. Give it to one
#                               script, e.g.
#                 DT3CONV_TEST_CASE='full disk*' bash tests/end_to_end/faults.sh build/dt3conv
#                               or to that script's test through
#                               ctest -R end_to_end_faults.
#   DT3CONV_TEST_PRESERVE=1     keeps the folder of each failed case, as the
#                               case left it, and prints where (a "KEPT:"
#                               line); it is never removed.
# and one for running a long script as parts side by side (tests/CMakeLists.txt
# does, for the scripts whose cases mostly wait):
#   DT3CONV_TEST_PART=K/N       runs every Nth case from the Kth (1 to N), so
#                               that the N parts together run each case once.
#
# Sourcing this file only sets variables and functions, so tests/check.sh and
# cmake/wine-run.sh use it too.

lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
format_cases_file=$lib_dir/format_cases.txt

# --- Users -------------------------------------------------------------------
# Permission bits do not stop root: cases that need them to bite run as this
# unprivileged user when the tests run as root.
unprivileged_id=65534
if [ "$(id -u)" -eq 0 ]; then
    unprivileged=(setpriv --reuid="$unprivileged_id" --regid="$unprivileged_id" --clear-groups)
else
    unprivileged=()
fi

# as_user COMMAND...: runs COMMAND where permission bits are obeyed: as the
# unprivileged user when run as root, else as it is. Returns its status.
as_user() { "${unprivileged[@]}" "$@"; }

# wine_user_prefix: sets wine_user to the prefix of a command run as the user
# that Wine runs the tests' programs as, in a UTF-8 locale: as root, the
# unprivileged user, with the folder above WINEPREFIX (which must then be set,
# and be that user's) as its home; else the caller.
wine_user_prefix() {
    # Wine spells a Windows name as a file name here in the locale's
    # character set: only a UTF-8 one holds every name, whatever the caller's.
    wine_user=(env LC_ALL=C.UTF-8)
    if [ "${#unprivileged[@]}" -gt 0 ]; then
        wine_user=("${unprivileged[@]}" "${wine_user[@]}" HOME="$(dirname "${WINEPREFIX:?WINEPREFIX must be set, to a prefix of user $unprivileged_id: doc/windows.md says how}")")
    fi
}

# as_wine_user COMMAND...: runs COMMAND as that user. Returns its status.
as_wine_user() {
    wine_user_prefix
    "${wine_user[@]}" "$@"
}

# --- Cases and verdicts ------------------------------------------------------
passed=0
failed=0
skipped=0
unselected=0   # cases DT3CONV_TEST_CASE or DT3CONV_TEST_PART left out
case_count=0   # cases opened so far, for DT3CONV_TEST_PART
case_name=""
case_state=""  # empty while no case is open, else passed, failed, skipped or unselected
work=""
work_tag=""

# The header bytes of an ordinary input, for the cases that need one: "$H 41"
# is a whole input.
# shellcheck disable=SC2034 # used by the scripts that source this file
H="48 44 52 30 31"

# start_work TAG: makes the script's work folder, open to every user and
# removed at exit, in $work.
start_work() {
    work_tag=$1
    work=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-$1.XXXXXX") || exit 1
    trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
    chmod 755 "$work"
}

# new_case NAME: ends the open case, if any, and opens case NAME in a fresh,
# empty folder $work/case, entered. Returns 1 when DT3CONV_TEST_CASE or
# DT3CONV_TEST_PART leaves the case out, else 0. (A script that ignores the
# status runs the commands of a case left out too, harmlessly in that folder,
# and a failure there still counts.)
new_case() {
    [ -z "$case_state" ] || end_case
    case_name=$1
    case_state=passed
    case_count=$((case_count + 1))
    # shellcheck disable=SC2053 # the variable is a pattern on purpose
    if [ -n "${DT3CONV_TEST_CASE:-}" ] && [[ $case_name != $DT3CONV_TEST_CASE ]]; then
        case_state=unselected
    fi
    if [ -n "${DT3CONV_TEST_PART:-}" ]; then
        if ! [[ $DT3CONV_TEST_PART =~ ^([1-9][0-9]*)/([1-9][0-9]*)$ ]] ||
            [ "${BASH_REMATCH[1]}" -gt "${BASH_REMATCH[2]}" ]; then
            echo "FAIL: DT3CONV_TEST_PART=$DT3CONV_TEST_PART is not K/N with K from 1 to N"
            exit 1
        fi
        [ $(((case_count - 1) % BASH_REMATCH[2])) -eq $((BASH_REMATCH[1] - 1)) ] || case_state=unselected
    fi
    cd "$work" || exit 1
    chmod -R u+rwx "$work/case" 2>/dev/null
    rm -rf "$work/case"
    mkdir "$work/case"
    chmod 755 "$work/case"
    cd "$work/case" || exit 1
    [ "$case_state" != unselected ]
}

# fail MESSAGE...: the open case fails; says why, naming the case. The case
# goes on, so that one run shows every difference.
fail() {
    echo "FAIL: $case_name: $*"
    case_state=failed
}

# skip REASON: the open case is skipped, unless it already failed; says why,
# naming the case.
skip() {
    echo "SKIP: $case_name: $1"
    [ "$case_state" = failed ] || case_state=skipped
}

# servers_ready COMMAND WHAT: for a case that runs a README command against
# servers its script started. Fails the case when the README gave no
# COMMAND (WHAT names it), or when the servers could not start where they
# should ($reason, with $set_up_fault 1); skips it, saying why, where they
# cannot start here. Returns 0 when the case may go on.
servers_ready() {
    if [ -z "$1" ]; then
        fail "no $2 in README.md"
        return 1
    fi
    if [ -n "$reason" ] && [ "$set_up_fault" -eq 1 ]; then
        fail "$reason"
        return 1
    elif [ -n "$reason" ]; then
        skip "$reason"
        return 1
    fi
}

# end_case: counts the open case by its verdict. With DT3CONV_TEST_PRESERVE=1
# a failed case's folder is moved out of the work folder, as it is, and its
# new place printed.
end_case() {
    case $case_state in
    passed) passed=$((passed + 1)) ;;
    failed)
        failed=$((failed + 1))
        [ "${DT3CONV_TEST_PRESERVE:-0}" != 1 ] || keep_case_folder
        ;;
    skipped) skipped=$((skipped + 1)) ;;
    unselected) unselected=$((unselected + 1)) ;;
    esac
    case_state=""
}

# keep_case_folder: moves $work/case to a new folder beside the work folder,
# named after the script and the case, and prints a KEPT line; says so when
# it cannot. The folder's own mode is kept.
keep_case_folder() {
    local kept mode
    cd "$work" || exit 1
    [ -d "$work/case" ] || return 0
    kept=$(mktemp -d "$(dirname "$work")/dt3conv-failed-$work_tag-$(seed_name "$case_name" | cut -c1-60).XXXXXX") || {
        echo "KEPT: $case_name: nothing, no folder could be made"
        return 0
    }
    # Moving a folder to a new parent rewrites its "..", which needs write
    # permission on it for a user other than root.
    mode=$(stat -c %a "$work/case")
    chmod u+rwx "$work/case"
    if mv -T "$work/case" "$kept"; then
        chmod "$mode" "$kept"
        echo "KEPT: $case_name: $kept"
    else
        echo "KEPT: $case_name: nothing, the folder could not be moved"
    fi
}

# summary: ends the open case, prints the counts; returns 1 when a case failed
# or when no case ran at all.
summary() {
    [ -z "$case_state" ] || end_case
    if [ "$skipped" -gt 0 ]; then
        echo "$skipped skipped, each named above"
    fi
    if [ "$unselected" -gt 0 ]; then
        echo "$unselected not run: left out by${DT3CONV_TEST_CASE:+ DT3CONV_TEST_CASE='$DT3CONV_TEST_CASE'}${DT3CONV_TEST_PART:+ DT3CONV_TEST_PART=$DT3CONV_TEST_PART}"
    fi
    echo "$passed passed, $failed failed"
    if [ $((passed + failed + skipped)) -eq 0 ]; then
        echo "FAIL: no case ran"
        return 1
    fi
    [ "$failed" -eq 0 ]
}

# copy_sources SOURCE DEST: copies the source tree SOURCE into the new folder
# DEST, without the tests and the build folders, for cases that configure or
# build a tree of their own.
copy_sources() {
    mkdir "$2" || return 1
    local entry
    for entry in "$1"/*; do
        case $(basename "$entry") in
        build* | tests) ;;
        *) cp -r "$entry" "$2/" ;;
        esac
    done
}

# --- Bytes -------------------------------------------------------------------
# Bytes are written as hexadecimal pairs separated by single spaces, upper
# case: "48 44 52 30 31". Every test and the table of format cases use this.

# bytes HEX: writes the bytes HEX (either case) to standard output.
bytes() {
    local pair
    for pair in $1; do
        printf "\\x$pair"
    done
}

# hex [FILE]: the bytes of FILE, or of standard input, as HEX.
hex() { od -An -v -tx1 -- "$@" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//' | tr a-f A-F; }

# hex_at FILE OFFSET COUNT: COUNT bytes of FILE from OFFSET, as HEX.
hex_at() { dd if="$1" bs=1 skip="$2" count="$3" status=none | hex; }

# shown FILE: FILE's bytes for a message; only the first 32 of a longer file.
shown() {
    local size
    size=$(wc -c <"$1")
    if [ "$size" -le 32 ]; then
        echo "'$(hex "$1")'"
    else
        echo "$size bytes, '$(head -c 32 "$1" | hex) ...'"
    fi
}

# format_cases: the rows of tests/harness/format_cases.txt as
# "name|input|output", with no comment, blank line or space around the fields.
format_cases() {
    sed -e 's/#.*//' -e 's/[[:space:]]*|[[:space:]]*/|/g' \
        -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$format_cases_file"
}

# seed_name NAME: the file name of a format case's fuzz seed.
seed_name() { tr -c 'A-Za-z0-9\n' '_' <<<"$1"; }

# --- The program under test --------------------------------------------------
run=()        # the command that runs the program under test, runner first
windows=0     # 1 when the program is a Windows one
time_limit=60 # seconds before a run of the program is killed (status 124)

# use_program [--in-place] PROGRAM [RUNNER...]: makes PROGRAM, run through
# RUNNER when given (Wine, an emulator), the program that convert runs. A copy
# in the work folder is run, so that every user may run it wherever the build
# is, unless --in-place asks for PROGRAM itself.
use_program() {
    local in_place=0
    if [ "$1" = --in-place ]; then
        in_place=1
        shift
    fi
    local program=$1
    shift
    windows=0
    case $program in *.exe) windows=1 ;; esac
    if [ "$in_place" -eq 0 ]; then
        mkdir -p "$work/bin"
        cp "$program" "$work/bin/"
        program=$work/bin/${program##*/}
        chmod 755 "$work/bin" "$program"
    fi
    run=("$@" "$program")
}

# start_end_to_end TAG SCRIPT PROGRAM [RUNNER...]: the start of an end-to-end
# script SCRIPT, called with its arguments PROGRAM [RUNNER...]: makes the work
# folder and the program under test. For a Windows program, as root, first
# runs SCRIPT again as the unprivileged user and exits with its status: Wine
# runs the program as that user (cmake/wine-run.sh), whose files its cases must
# then be.
start_end_to_end() {
    local tag=$1 script=$2 program
    program=$(realpath "$3")
    program_given=$program
    shift 3
    case $program in
    *.exe)
        if [ "${#unprivileged[@]}" -gt 0 ]; then
            as_wine_user bash "$script" "$program" "$@"
            exit
        fi
        ;;
    esac
    start_work "$tag"
    use_program "$program" "$@"
}

# launch [PREFIX...] -- ARGS...: runs the program under test with ARGS, behind
# the command PREFIX when given, in the current folder with standard input
# empty; kills it after time_limit seconds. Sets status, out and err; carriage
# returns are dropped from the two, since a Windows program ends its lines
# with them.
launch() {
    local prefix=()
    while [ "$1" != -- ]; do
        prefix+=("$1")
        shift
    done
    shift
    timeout "$time_limit" "${prefix[@]}" "${run[@]}" "$@" \
        >"$work/stdout.txt" 2>"$work/stderr.txt" </dev/null
    status=$?
    out=$(tr -d '\r' <"$work/stdout.txt")
    err=$(tr -d '\r' <"$work/stderr.txt")
    rm -f "$work/stdout.txt" "$work/stderr.txt"
}

# convert ARGS...: runs the program under test with ARGS (as launch).
convert() { launch -- "$@"; }

# convert_as_user ARGS...: convert, as the unprivileged user (as_user).
convert_as_user() { launch "${unprivileged[@]}" -- "$@"; }

# needs_strace: true when strace can inject faults into the program under test
# here; otherwise skips the open case (a platform strace cannot reach) or fails
# it (strace missing), and returns 1.
needs_strace() {
    if [ "$windows" -eq 1 ]; then
        skip "strace does not reach into Wine"
        return 1
    fi
    if ! command -v strace >/dev/null; then
        fail "strace is not installed: the injected faults cannot be run"
        return 1
    fi
}

# inject FILE CALL SPEC ARGS...: convert, with strace injecting SPEC into the
# system call CALL when it is made on FILE, which must exist (strace -P follows
# only a path that exists). Only the calls on FILE are touched: standard error
# and the loader's own reads are not. Under user-mode emulation strace traces
# the emulator, which makes each of the program's calls on the file as the
# same host call on the same descriptor, so the faults reach the program.
inject() {
    local file=$1 call=$2 spec=$3
    shift 3
    # LeakSanitizer cannot run under ptrace; the rest of a sanitizer build can.
    launch env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
        strace -f -o /dev/null -P "$file" -e trace="$call" -e inject="$call:$spec" -- "$@"
    err=$(grep -v '^strace: Requested path' <<<"$err")
}

# once_open FILE COMMAND...: runs COMMAND half a second after a process
# other than strace first holds FILE open (waiting 20 s at most): the
# program under test has then taken FILE's length and times, and a fault
# injected to hold it for two seconds before its last reads (a delay of
# its third read, say) makes COMMAND land after its open and before its
# end. A change after a fixed delay from the start would, on a slow
# emulator, come before the open and prove nothing.
once_open() {
    local file=$PWD/$1 i link pid
    shift
    for ((i = 0; i < 2000; i++)); do
        for link in $(find /proc/[0-9]*/fd -lname "$file" 2>/dev/null); do
            pid=${link#/proc/}
            pid=${pid%%/*}
            [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = strace ] || break 2
        done
        sleep 0.01
    done
    sleep 0.5
    "$@"
}

# "${with_reader_gone[@]}" FD COMMAND...: runs COMMAND with its descriptor
# FD (1 or 2) a pipe whose reading end is closed, and SIGPIPE at its
# default action, so that its first write there meets a reader gone for
# good; a command, for launch's prefix. Returns its status.
# shellcheck disable=SC2034 # used by the scripts that source this file
with_reader_gone=(perl -e '
    my $fd = shift;
    $SIG{PIPE} = "DEFAULT";
    pipe(my $reader, my $writer) or die "pipe: $!\n";
    close $reader;
    open($fd == 1 ? \*STDOUT : \*STDERR, ">&", $writer) or die "dup: $!\n";
    exec { $ARGV[0] } @ARGV or die "exec: $!\n";')

# posix_only REASON: true for a POSIX program; for a Windows one skips the open
# case, saying REASON, and returns 1.
posix_only() {
    if [ "$windows" -eq 1 ]; then
        skip "$1"
        return 1
    fi
}

# use_tool: for a Windows program, sets tool to the command that runs the
# Windows tests' own tool (tests/harness/windows_tool.cpp), named by
# DT3CONV_WINDOWS_TOOL, through the program's runner; fails the open case
# and returns 1 when there is none.
tool=()
use_tool() {
    if [ -z "${DT3CONV_WINDOWS_TOOL:-}" ]; then
        fail "DT3CONV_WINDOWS_TOOL names no tool (tests/CMakeLists.txt sets it)"
        return 1
    fi
    cp "$DT3CONV_WINDOWS_TOOL" "$work/bin/"
    tool=("${run[@]:0:${#run[@]}-1}" "$work/bin/${DT3CONV_WINDOWS_TOOL##*/}")
}

# --- Expectations about a run and its files ----------------------------------

# outcome: the last run as a message: its exit status, or that it hung, and
# what it printed.
outcome() {
    local text
    if [ "$status" -eq 124 ]; then
        text="hung, killed after $time_limit s"
    else
        text="exit status $status"
    fi
    text+=", stderr '$err'"
    [ -z "$out" ] || text+=", stdout '$out'"
    echo "$text"
}

# expect_success: exit status 0 and nothing printed.
expect_success() {
    if [ "$status" -ne 0 ] || [ -n "$out$err" ]; then
        fail "$(outcome), expected exit status 0 and silence"
    fi
}

# expect_failure MESSAGE [FAULT]: exit status 1, exactly MESSAGE on standard
# error and nothing on standard output. FAULT names what the run had to meet
# (default "the failure"), for the message when it was missed.
expect_failure() {
    local expected=$1 fault=${2:-the failure}
    [ "$status" -eq 1 ] && [ "$err" = "$expected" ] && [ -z "$out" ] && return 0
    case $status in
    0) fault="$fault went undetected" ;;
    124) fault="hung on $fault" ;;
    *) fault="$fault was reported wrongly" ;;
    esac
    fail "$fault: $(outcome), expected exit status 1 and stderr '$expected'"
}

# expect_file NAME HEX: NAME holds exactly the bytes HEX.
expect_file() {
    if [ ! -f "$1" ]; then
        fail "$1 was not written"
    elif [ "$(hex "$1")" != "$2" ]; then
        fail "$1 holds $(shown "$1"), expected '$2'"
    fi
}

# expect_unchanged NAME HEX: as expect_file, for a file that must not change.
expect_unchanged() {
    [ "$(hex "$1")" = "$2" ] || fail "$1 was changed: $(shown "$1"), expected '$2'"
}

# expect_absent NAME...: none of the names exists.
expect_absent() {
    local name
    for name in "$@"; do
        [ ! -e "$name" ] && [ ! -L "$name" ] || fail "$name was created"
    done
}

# --- The batch converter's reference ------------------------------------------
# use_reference: for a script of the batch converter, after start_end_to_end:
# sets reference_run to dt3conv, the reference, taken from beside the program
# under test and run through the same runner.
use_reference() {
    local batch_program=${run[${#run[@]} - 1]} built
    built=$(realpath "$program_given")
    reference=${batch_program%/*}/dt3conv${batch_program##*/dt3conv-batch}
    cp "$(dirname "$built")/${reference##*/}" "$reference"
    reference_run=("${run[@]:0:${#run[@]}-1}" "$reference")
}

# expect_lines LINES...: exit status 1, nothing on standard output, and
# standard error holding exactly LINES, in any order.
expect_lines() {
    local expected got
    expected=$(printf '%s\n' "$@" | sort)
    got=$(sort <<<"$err")
    if [ "$status" -ne 1 ] || [ "$got" != "$expected" ] || [ -n "$out" ]; then
        fail "$(outcome), expected exit status 1 and the lines: $(printf "'%s' " "$@")"
    fi
}

# summary_counts: the counts of the summary line in err, as
# "CONVERTED SKIPPED FAILED".
summary_counts() {
    sed -n 's/^dt3conv-batch: \([0-9]*\) [a-z]*, \([0-9]*\) skipped, \([0-9]*\) failed, .*/\1 \2 \3/p' <<<"$err"
}

# expect_same_as_reference NAME...: NAME.dt3 is what dt3conv makes of NAME.dt,
# for each NAME.
# Each run of dt3conv has names of its own, so that none meets a name that
# the run before it used (once seen under Wine: a run that failed on a file
# made anew where the run before had its own).
expect_same_as_reference() {
    local name k=0 said
    for name in "$@"; do
        k=$((k + 1))
        mkdir -p reference
        cp -- "$name.dt" "reference/t$k.dt"
        if ! said=$(cd reference && timeout "$time_limit" "${reference_run[@]}" "t$k" 2>&1); then
            fail "dt3conv failed on $name.dt: $said"
        fi
        if ! cmp -s -- "$name.dt3" "reference/t$k.dt3"; then
            fail "$name.dt3 differs from dt3conv's output"
        fi
    done
    rm -rf reference
}

# --- The commands of README.md and the guides --------------------------------
# Every command of README.md or of a guide in doc/ that a test runs (and the
# output it quotes) is the fenced block right after a line
# "<!-- test: NAME -->" of its own, which is not shown when the page is
# rendered: rewording the prose around it breaks no test, and moving or
# dropping the marker fails the test that needs it.

# doc_block FILE NAME: the lines of the fenced block right after the marker
# line of NAME in the Markdown FILE, without the fences, as they are
# printed; nothing when the marker is missing or the line after it opens no
# block.
doc_block() {
    awk -v marker="<!-- test: $2 -->" '
        $0 == marker { found = 1; next }
        found && !inside { if (!/^```/) exit; inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }' "$1"
}

# --- Terminals -----------------------------------------------------------------
# on_terminal [-w COLUMNS] COMMAND...: runs COMMAND on a pseudo-terminal of
# its own (script), within time_limit seconds: its standard input, output and
# error are the terminal (a redirection in a COMMAND of bash -c may give it
# another input), and what this function reads from its own standard input is
# typed on it. With -w the terminal is COLUMNS wide. Sets status to COMMAND's
# exit status (124 when it hung); all the terminal showed, byte for byte, is
# in $work/typescript, written as it is shown (script's own lines at its start
# and end are removed after the run).
on_terminal() {
    local command
    if [ "$1" = -w ]; then
        command="stty cols $2 && exec "
        shift 2
    fi
    command+=$(printf '%q ' "$@")
    rm -f "$work/typescript"
    # script runs the command with $SHELL, /bin/sh when it is unset; the
    # command is quoted for bash ($'...' for bytes a name may hold).
    SHELL=$BASH timeout "$time_limit" script -qefc "$command" "$work/typescript" >/dev/null 2>&1
    status=$?
    # The lines script adds around what was shown when its own input is no
    # terminal.
    perl -0777 -i -pe 's/\AScript started on [^\n]*\n//; s/\nScript done on [^\n]*\n\z//' "$work/typescript"
}

# needs_terminal: true when script (util-linux) is here to give the program a
# terminal (on_terminal); otherwise fails the open case and returns 1.
needs_terminal() {
    if ! command -v script >/dev/null; then
        fail "script (util-linux) is not installed: no terminal to test on"
        return 1
    fi
}

# terminal_lines: what the last on_terminal showed, as lines of text: no
# control sequences, a carriage return starting a line.
terminal_lines() {
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b[=>]//g' "$work/typescript" | tr '\r' '\n'
}

# wait_for_terminal TEXT: waits until the terminal of the on_terminal that
# runs has shown TEXT, 10 seconds at most.
wait_for_terminal() {
    local i
    for ((i = 0; i < 100; i++)); do
        grep -qF -- "$1" "$work/typescript" 2>/dev/null && return 0
        sleep 0.1
    done
}

# type_on_terminal START KEYS: runs the interactive shell command START on a
# terminal (on_terminal); waits for its prompt "READY> ", types KEYS (as
# printf %b reads them), waits for a line starting "RAN<" and ends the shell
# with exit. Sets screen to what the terminal showed (terminal_lines).
type_on_terminal() {
    local start=$1 keys=$2
    # The typing waits for the new screen, not an old one.
    rm -f "$work/typescript"
    # Typed before the shell reads the terminal, the keys would meet the
    # terminal's own line editing instead.
    on_terminal bash -c "exec $start" < <(
        wait_for_terminal 'READY> '
        printf '%b' "$keys"
        wait_for_terminal 'RAN<'
        printf 'exit\n'
    )
    screen=$(terminal_lines)
}

# cache_value BUILD_DIR NAME: the value of the variable NAME in the build's
# CMakeCache.txt (CMAKE_PROJECT_VERSION, CMAKE_INSTALL_LIBDIR...), or nothing.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# --- Programs built against the library --------------------------------------
# tests/harness/consumer is a project that links dt3conv::dt3conv, as other
# projects do; its consumer.c is also built with pkg-config's flags alone. Its
# program converts a file with the library and prints "VERSION KERNEL".

# examples/demo.dt converted, by the format's table: 84 -> 88, A9 -> C1,
# 9F -> BB; the header, the operands and the plain bytes unchanged.
# shellcheck disable=SC2034 # used by the scripts that source this file
demo_dt3="44 45 4D 4F 31 48 65 6C 6C 6F 2C 20 01 02 74 6F 6B 65 6E 73 20 88 10 61 6E 64 20 C1 33 73 68 6F 72 74 20 BB FF 63 6F 64 65 73 21"

# build_consumer FOLDER CMAKE_ARG...: configures tests/harness/consumer in
# FOLDER with CMAKE_ARG... (the toolchain, where the library is) and builds it.
# Sets consumer to its program; on failure fails the open case, saying why, and
# returns 1.
build_consumer() {
    local folder=$1
    shift
    consumer=""
    if ! cmake -S "$lib_dir/consumer" -B "$folder" "$@" >"$folder.log" 2>&1; then
        fail "configuring the consumer ($*) failed: $(tail -15 "$folder.log")"
        return 1
    fi
    if ! cmake --build "$folder" --parallel 4 >"$folder.log" 2>&1; then
        fail "building the consumer ($*) failed: $(tail -15 "$folder.log")"
        return 1
    fi
    consumer=$(find "$folder" -maxdepth 1 -name 'consumer' -o -maxdepth 1 -name 'consumer.exe' | head -1)
    [ -n "$consumer" ] || fail "no consumer program in $folder"
    [ -n "$consumer" ]
}

# loads_library PROGRAM: true when PROGRAM loads the shared library at run
# time (an ELF program needs libdt3conv.so.1, a Windows one imports
# libdt3conv.dll), false when it holds the static library's code.
loads_library() {
    case $1 in
    *.exe) x86_64-w64-mingw32-objdump -p "$1" | grep -q 'DLL Name: libdt3conv[-0-9]*\.dll' ;;
    *) readelf -d "$1" | grep -q '(NEEDED) .*\[libdt3conv\.so\.1\]$' ;;
    esac
}

# expect_consumer PROGRAM LINK VERSION [RUNNER...]: PROGRAM, run through
# RUNNER in the open case's folder, converts examples/demo.dt and prints
# VERSION and a kernel's name; it loads the shared library when LINK is
# shared, and not when LINK is static.
expect_consumer() {
    local program=$1 link=$2 version=$3
    shift 3
    case $link in
    shared) loads_library "$program" || fail "$program does not load the shared library" ;;
    static) ! loads_library "$program" || fail "$program loads the shared library, not the static one" ;;
    esac
    cp "$lib_dir/../../examples/demo.dt" .
    rm -f demo.dt3
    # Wine runs it as the unprivileged user, who writes the output.
    [ "$(id -u)" -ne 0 ] || chown "$unprivileged_id:$unprivileged_id" .
    use_program --in-place "$program" "$@"
    launch -- demo.dt demo.dt3
    if [ "$status" -ne 0 ] || ! [[ $out =~ ^"$version "[a-z0-9]+$ ]] || [ -n "$err" ]; then
        fail "$(outcome), expected exit status 0 and '$version KERNEL'"
    fi
    expect_file demo.dt3 "$demo_dt3"
}
