#!/usr/bin/env bash
# End-to-end cases of the built program: inputs and outputs it must refuse or
# that fail, each provoked for real (a full disk is /dev/full; permission cases
# run as an unprivileged user when run as root). Each case runs in a fresh
# folder and names the fault it would catch.
#
# usage: faults.sh DT3CONV [RUNNER...]
#
# RUNNER runs the program: for a Windows build Wine (cmake/wine-run.sh), for
# an aarch64 build qemu-aarch64 (user-mode emulation).
set -u
. "$(dirname "$0")/lib.sh"
start_end_to_end faults "$0" "$@"
H="48 44 52 30 31"

# --- The input -----------------------------------------------------------------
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
if posix_only "Windows has no POSIX devices"; then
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

# --- The output ------------------------------------------------------------------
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

# --- Input and output the same file -------------------------------------------------
for link in hard symbolic; do
    new_case "same file through a $link link"
    bytes "$H 9F 01" >t.dt
    if [ "$link" = hard ]; then ln t.dt t.dt3; else ln -s t.dt t.dt3; fi
    convert t
    expect_failure "dt3conv: t.dt and t.dt3 are the same file"
    expect_unchanged t.dt "$H 9F 01"
    end_case
done

summary
