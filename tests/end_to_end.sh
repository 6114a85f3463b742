#!/usr/bin/env bash
# End-to-end cases of the built converter, each in a fresh folder.
#
# usage: end_to_end.sh DT3CONV [RUNNER...]
#
# RUNNER runs the program: for a Windows build Wine (cmake/wine-run.sh), for
# an aarch64 build qemu-aarch64 (user-mode emulation).
# Every case names the fault it would catch. Cases that need permission bits to
# bite run as an unprivileged user when this script runs as root; for a Windows
# build the whole script then runs as that user, as Wine does.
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
work=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-e2e.XXXXXX")
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
# A copy every user may run, wherever the build folder is.
mkdir "$work/bin"
cp "$program" "$work/bin/"
chmod 755 "$work/bin" "$work/bin/$(basename "$program")"
dt3conv="$work/bin/$(basename "$program")"
if [ "${#runner[@]}" -gt 0 ]; then
    run=("${runner[@]}" "$dt3conv")
else
    run=("$dt3conv")
fi

passed=0
failed=0
case_name=""

# new_case NAME: starts a case in a fresh folder, entered.
new_case() {
    case_name=$1
    case_failed=0
    cd "$work" || exit 1
    chmod -R u+rwx "$work/case" 2>/dev/null
    rm -rf "$work/case"
    mkdir "$work/case"
    chmod 755 "$work/case"
    cd "$work/case" || exit 1
}

case_failed=0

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

# posix_only REASON: ends the current case as skipped, saying why, when the
# program is the Windows build; returns 1 then.
skipped=0
posix_only() {
    if [ "$windows" -eq 1 ]; then
        echo "SKIP (Windows): $case_name: $1"
        skipped=$((skipped + 1))
        return 1
    fi
    return 0
}

# bytes HEX: writes the bytes given as hexadecimal pairs to standard output.
bytes() {
    local pair
    for pair in $1; do
        printf "\\x$pair"
    done
}

# hex FILE: the bytes of FILE as space-separated hexadecimal pairs.
hex() { od -An -v -tx1 <"$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//' | tr a-f A-F; }

# shown FILE: FILE's bytes for a message; only the first 32 of a longer file.
shown() {
    local size
    size=$(wc -c <"$1")
    if [ "$size" -le 32 ]; then
        echo "'$(hex "$1")'"
    else
        echo "$size bytes, '$(hex <(head -c 32 "$1")) ...'"
    fi
}

# as_user COMMAND...: runs COMMAND where permission bits are obeyed.
as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
    else
        "$@"
    fi
}

# convert ARGS...: runs the converter in the case folder; sets status, out, err.
convert() {
    timeout 60 "${run[@]}" "$@" >stdout.txt 2>stderr.txt </dev/null
    status=$?
    out=$(tr -d '\r' <stdout.txt)
    err=$(tr -d '\r' <stderr.txt)
    rm -f stdout.txt stderr.txt
}

# convert_as_user ARGS...: convert, as the unprivileged user.
convert_as_user() {
    as_user "${run[@]}" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt" </dev/null
    status=$?
    out=$(tr -d '\r' <"$work/stdout.txt")
    err=$(tr -d '\r' <"$work/stderr.txt")
}

# expect_success: exit 0 and nothing printed.
expect_success() {
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0 (stderr: $err)"
    [ -z "$out$err" ] || fail "success must be silent, printed: $out$err"
}

# expect_failure MESSAGE: exit 1 and exactly MESSAGE on standard error.
expect_failure() {
    [ "$status" -eq 1 ] || fail "failure reported as success: exit status $status, expected 1"
    [ "$err" = "$1" ] || fail "stderr '$err', expected '$1'"
    [ -z "$out" ] || fail "printed on standard output: $out"
}

# expect_file NAME HEX: NAME holds exactly the bytes HEX.
expect_file() {
    if [ ! -f "$1" ]; then
        fail "$1 was not written"
    elif [ "$(hex "$1")" != "$2" ]; then
        fail "$1 holds $(shown "$1"), expected '$2'"
    fi
}

# expect_absent NAME...: none of the names exists.
expect_absent() {
    local name
    for name in "$@"; do
        [ ! -e "$name" ] && [ ! -L "$name" ] || fail "$name was created"
    done
}

# expect_unchanged NAME HEX: as expect_file, for a file that must not change.
expect_unchanged() {
    [ "$(hex "$1")" = "$2" ] || fail "$1 was changed: $(shown "$1"), expected '$2'"
}

# --- The format, through the command line --------------------------------
# Rows: name | input bytes | expected output bytes.
H="48 44 52 30 31"
while IFS='|' read -r name input expected; do
    [ -n "$name" ] || continue
    new_case "format: $name"
    bytes "$input" >t.dt
    convert t
    expect_success
    expect_file t.dt3 "$(echo $expected)"
    expect_unchanged t.dt "$(bytes "$input" | od -An -v -tx1 | tr -s ' \n' '  ' | sed 's/^ //; s/ $//' | tr a-f A-F)"
    end_case
done <<EOF
empty input||00 00 00 00 00 00 00
short input|01 02 03|01 02 03 00 00 00 00
header only|$H|$H 00 00
one plain byte|$H 41|$H 41
lone control code|$H 05|$H 05 00
lone packed code|$H 9F|$H BB 00
mixed|$H 41 05 07 9F 10 A9 22 C5|$H 41 05 07 BB 10 C1 22 C5
operand that looks like a lead|$H 01 9F|$H 01 9F
high header bytes pass|9F 9F 9F 9F 9F 84 0A|9F 9F 9F 9F 9F 88 0A
line ends and end-of-file bytes are data|$H 0A 0D 0D 0A 1A 1A|$H 0A 0D 0D 0A 1A 1A
plain high bytes|$H C0 C7 FF E5|$H C0 C7 FF E5
EOF

new_case "a large file crosses many buffers"
head -c 3000000 /dev/urandom >big.dt
convert big
expect_success
[ -f big.dt3 ] && [ "$(stat -c %s big.dt3)" -ge 3000000 ] || fail "output truncated"
end_case

# --- The base-name rule ----------------------------------------------------
new_case "names: arguments are joined by single spaces"
bytes "$H 41" >"a b.dt"
convert a b
expect_success
expect_file "a b.dt3" "$H 41"
rm "a b.dt3"
convert "a b"
expect_success
expect_file "a b.dt3" "$H 41"
end_case

new_case "names: an empty argument leaves a leading space"
bytes "$H 42" >" x.dt"
convert "" x
expect_success
expect_file " x.dt3" "$H 42"
end_case

new_case "names: no arguments converts .dt"
bytes "$H 43" >.dt
convert
expect_success
expect_file .dt3 "$H 43"
end_case

new_case "names: the extension is added even after .dt"
bytes "$H 44" >data.dt.dt
convert data.dt
expect_success
expect_file data.dt.dt3 "$H 44"
expect_absent data.dt3
end_case

new_case "names: a directory part is kept"
mkdir dir
bytes "$H 45" >dir/x.dt
convert dir/x
expect_success
expect_file dir/x.dt3 "$H 45"
end_case

new_case "names: options are base names too"
bytes "$H 46" >"--help.dt"
convert --help
expect_success
expect_file "--help.dt3" "$H 46"
end_case

new_case "names: a wildcard pattern is expanded only on Windows"
if [ "$windows" -eq 1 ]; then
    # The C runtime expands the pattern into the matching names, which are
    # then joined like any other arguments.
    : >x1
    : >x2
    bytes "$H 47" >"x1 x2.dt"
    convert "x?"
    expect_success
    expect_file "x1 x2.dt3" "$H 47"
else
    # Here the shell expands patterns; a quoted one reaches the program as it is.
    bytes "$H 47" >"x?.dt"
    convert "x?"
    expect_success
    expect_file "x?.dt3" "$H 47"
fi
end_case

# --- An existing output ------------------------------------------------------
new_case "existing output: a longer one is cut, in place"
bytes "$H 41" >t.dt
bytes "FF FF FF FF FF FF FF FF FF FF FF FF" >t.dt3
chmod 640 t.dt3
ln t.dt3 link.dt3
inode=$(stat -c %i t.dt3)
convert t
expect_success
expect_file t.dt3 "$H 41"
[ "$(stat -c %i t.dt3)" = "$inode" ] || fail "the output was replaced, not updated in place"
[ "$(stat -c %a t.dt3)" = 640 ] || fail "the output lost its permissions"
expect_file link.dt3 "$H 41"
end_case

# --- Failures: the input -------------------------------------------------------
new_case "missing input"
convert gone
expect_failure "dt3conv: gone.dt: No such file or directory"
expect_absent gone.dt gone.dt3
end_case

new_case "input is a directory"
mkdir folder.dt
convert folder
expect_failure "dt3conv: folder.dt: Is a directory"
expect_absent folder.dt3
end_case

new_case "input is a FIFO with no writer (must not hang)"
if posix_only "Windows has no FIFOs"; then
    mkfifo pipe.dt
    convert pipe
    [ "$status" -ne 124 ] || fail "hung on a FIFO"
    expect_failure "dt3conv: pipe.dt: Not a regular file"
    expect_absent pipe.dt3
fi
end_case

new_case "input is a device"
if posix_only "no POSIX devices"; then
    ln -s /dev/zero zero.dt
    convert zero
    [ "$status" -ne 124 ] || fail "hung reading a device"
    expect_failure "dt3conv: zero.dt: Not a regular file"
    expect_absent zero.dt3
fi
end_case

new_case "unreadable input"
bytes "$H 41" >secret.dt
chmod 000 secret.dt
chmod 777 .
convert_as_user secret
expect_failure "dt3conv: secret.dt: Permission denied"
expect_absent secret.dt3
chmod 644 secret.dt
expect_unchanged secret.dt "$H 41"
end_case

# --- Failures: the output --------------------------------------------------------
new_case "output is a directory"
bytes "$H 41" >t.dt
mkdir t.dt3
convert t
expect_failure "dt3conv: t.dt3: Is a directory"
expect_unchanged t.dt "$H 41"
end_case

new_case "read-only existing output"
bytes "$H 41" >t.dt
bytes "01 02 03" >t.dt3
chmod 444 t.dt3
chmod 777 .
convert_as_user t
expect_failure "dt3conv: t.dt3: Permission denied"
expect_unchanged t.dt3 "01 02 03"
end_case

new_case "output folder where nothing can be created"
bytes "$H 41" >t.dt
chmod 555 .
convert_as_user t
expect_failure "dt3conv: t.dt3: Permission denied"
expect_absent t.dt3
end_case

# A large input fails while converting, a small one only at the final flush.
for size in 1000000 6; do
    new_case "full disk, $size-byte input"
    head -c "$size" /dev/urandom >t.dt
    ln -s /dev/full t.dt3
    convert t
    [ "$status" -ne 0 ] || fail "write error not detected!"
    expect_failure "dt3conv: t.dt3: No space left on device"
    end_case
done

new_case "an output device is written, not cut"
bytes "$H 41" >t.dt
ln -s /dev/null t.dt3
convert t
expect_success
end_case

# --- Failures: input and output the same file ---------------------------------------
for link in hard symbolic; do
    new_case "same file through a $link link"
    bytes "$H 9F 01" >t.dt
    if [ "$link" = hard ]; then ln t.dt t.dt3; else ln -s t.dt t.dt3; fi
    convert t
    expect_failure "dt3conv: t.dt and t.dt3 are the same file"
    expect_unchanged t.dt "$H 9F 01"
    end_case
done

# --- Faults injected into system calls ----------------------------------------
# strace -P limits the injection to calls on one file; standard error and the
# loader's own reads are untouched. Under user-mode emulation strace traces
# the emulator, which makes each of the program's calls on the file as the
# same host call on the same descriptor, so the faults reach the program.
if [ "$windows" -eq 1 ]; then
    new_case "system-call faults"
    posix_only "strace does not reach into Wine" || true
    end_case
elif ! command -v strace >/dev/null; then
    new_case "system-call faults"
    fail "strace is not installed: the injected faults cannot be run"
    end_case
else
    # inject FILE SYSCALL SPEC ARGS...: runs the converter with SPEC injected
    # into SYSCALL on FILE; sets status, out, err.
    inject() {
        local file=$1 call=$2 spec=$3
        shift 3
        # LeakSanitizer cannot run under ptrace; the rest of a sanitizer build can.
        ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" timeout 60 strace -f -o /dev/null -P "$file" -e trace="$call" -e inject="$call:$spec" \
            "${run[@]}" "$@" >stdout.txt 2>stderr.txt </dev/null
        status=$?
        out=$(cat stdout.txt)
        err=$(grep -v '^strace: Requested path' stderr.txt)
        rm -f stdout.txt stderr.txt
    }

    new_case "a write error that only shows at the final flush"
    bytes "$H 41" >t.dt
    bytes "01 02 03" >t.dt3  # strace -P follows only a path that exists
    inject t.dt3 write error=ENOSPC t
    [ "$status" -ne 0 ] || fail "write error at the final flush not detected!"
    expect_failure "dt3conv: t.dt3: No space left on device"
    expect_unchanged t.dt "$H 41"
    expect_unchanged t.dt3 "01 02 03"
    end_case

    new_case "nothing is written after a failed write"
    head -c 1000000 /dev/urandom >t.dt
    bytes "01 02 03" >t.dt3
    # Only the first write fails; a later one would succeed.
    inject t.dt3 write error=ENOSPC:when=1 t
    expect_failure "dt3conv: t.dt3: No space left on device"
    expect_unchanged t.dt3 "01 02 03"
    end_case

    new_case "a read error in the middle of the input"
    head -c 1000000 /dev/urandom >t.dt
    sum=$(cksum <t.dt)
    inject t.dt read error=EIO:when=3 t
    [ "$status" -ne 124 ] || fail "hung after a read error"
    [ "$status" -ne 0 ] || fail "read error not detected!"
    expect_failure "dt3conv: t.dt: Input/output error (t.dt3 is incomplete)"
    [ "$(cksum <t.dt)" = "$sum" ] || fail "the input was changed"
    end_case

    new_case "the input shrinks while it is read"
    head -c 1000000 /dev/urandom >t.dt
    # The third read of the input waits two seconds; the input is cut meanwhile.
    (sleep 0.5 && truncate -s 20000 t.dt) &
    inject t.dt read delay_enter=2000000:when=3 t
    wait
    [ "$status" -ne 124 ] || fail "hung on an input that shrank"
    expect_failure "dt3conv: t.dt: File shrank while being read (t.dt3 is incomplete)"
    end_case
fi

if [ "$skipped" -gt 0 ]; then
    echo "$skipped cases skipped on Windows, each named above"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
