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
. "$(dirname "$0")/../harness/lib.sh"
start_end_to_end faults "$0" "$@"

# --- The input -----------------------------------------------------------------
if new_case "missing input"; then
    convert gone
    expect_failure "dt3conv: gone.dt: No such file or directory" "a missing input"
    expect_absent gone.dt gone.dt3
fi

if new_case "input is a directory"; then
    mkdir folder.dt
    convert folder
    expect_failure "dt3conv: folder.dt: Is a directory" "a directory as input"
    expect_absent folder.dt3
fi

if new_case "input is a FIFO with no writer (must not hang)"; then
    if posix_only "Windows has no FIFOs"; then
        mkfifo pipe.dt
        convert pipe
        expect_failure "dt3conv: pipe.dt: Not a regular file" "a FIFO as input"
        expect_absent pipe.dt3
    fi
fi

if new_case "input is a device"; then
    if posix_only "Windows has no POSIX devices"; then
        ln -s /dev/zero zero.dt
        convert zero
        expect_failure "dt3conv: zero.dt: Not a regular file" "a device as input"
        expect_absent zero.dt3
    fi
fi

if new_case "unreadable input"; then
    bytes "$H 41" >secret.dt
    chmod 000 secret.dt
    chmod 777 .
    convert_as_user secret
    expect_failure "dt3conv: secret.dt: Permission denied" "an unreadable input"
    expect_absent secret.dt3
    chmod 644 secret.dt
    expect_unchanged secret.dt "$H 41"
fi

# --- The output ------------------------------------------------------------------
if new_case "output is a directory"; then
    bytes "$H 41" >t.dt
    mkdir t.dt3
    convert t
    expect_failure "dt3conv: t.dt3: Is a directory" "a directory as output"
    expect_unchanged t.dt "$H 41"
fi

if new_case "read-only existing output"; then
    bytes "$H 41" >t.dt
    bytes "01 02 03" >t.dt3
    chmod 444 t.dt3
    chmod 777 .
    convert_as_user t
    expect_failure "dt3conv: t.dt3: Permission denied" "a read-only output"
    expect_unchanged t.dt3 "01 02 03"
fi

if new_case "output folder where nothing can be created"; then
    bytes "$H 41" >t.dt
    chmod 555 .
    convert_as_user t
    expect_failure "dt3conv: t.dt3: Permission denied" "an output folder closed to writes"
    expect_absent t.dt3
fi

# A large input fails while converting, a small one only at the final flush:
# a device that refuses every write, here and under Wine alike (on a regular
# file, whose old bytes must go, injected_faults.sh).
for size in 1000000 6; do
    if new_case "full disk, $size-byte input"; then
        head -c "$size" /dev/urandom >t.dt
        ln -s /dev/full t.dt3
        convert t
        expect_failure "dt3conv: t.dt3: No space left on device" "the write error of a full disk"
    fi
done

# A file-size limit makes the write that reaches it put fewer bytes than
# asked (the bytes below the limit) and the next one fail: the output must
# keep every byte below the limit and report the failure. Input size | limit
# in bash's blocks of 1024 bytes, part-way through a window; the second input
# is written behind (below).
while read -r size blocks; do
    if new_case "a file-size limit is a failed write, not a silent kill, $size-byte input"; then
        if posix_only "Windows has no file-size limit"; then
            head -c "$size" /dev/urandom >t.dt
            cp t.dt whole.dt
            convert whole
            launch bash -c "ulimit -f $blocks && exec \"\$@\"" limit -- t
            expect_failure "dt3conv: t.dt3: File too large" "a write beyond the file-size limit"
            if ! cmp -s t.dt3 <(head -c $((blocks * 1024)) whole.dt3); then
                fail "t.dt3 ($(wc -c <t.dt3) bytes) is not the first $((blocks * 1024)) bytes of the whole conversion"
            fi
        fi
    fi
done <<'ROWS'
262144 100
70000000 66000
ROWS

if new_case "an output device is written, not cut"; then
    bytes "$H 41" >t.dt
    ln -s /dev/null t.dt3
    convert t
    expect_success
fi

# --- Input and output the same file -------------------------------------------------
for link in hard symbolic; do
    if new_case "same file through a $link link"; then
        bytes "$H 9F 01" >t.dt
        if [ "$link" = hard ]; then ln t.dt t.dt3; else ln -s t.dt t.dt3; fi
        convert t
        expect_failure "dt3conv: t.dt and t.dt3 are the same file" "input and output being one file"
        expect_unchanged t.dt "$H 9F 01"
    fi
done

# --- Written behind --------------------------------------------------------------
# From an input of 64 MiB on, the output is written on a thread of its own; its
# failures are reported as before.
if new_case "full disk, 70000000-byte input written behind"; then
    head -c 70000000 /dev/urandom >t.dt
    ln -s /dev/full t.dt3
    convert t
    expect_failure "dt3conv: t.dt3: No space left on device" "a full disk under a writer thread"
fi

# --- Names in messages ------------------------------------------------------------
# Each message is one line whatever the name: a name holding a control
# character is quoted as a shell reads it back, any other is shown as it is.
# Rows: the base name given (as printf %b reads it), then the input's and the
# output's names as messages show them.
while IFS='|' read -r given shown shown_output; do
    printf -v given '%b' "$given"
    if new_case "name in messages: $shown"; then
        convert "$given"
        expect_failure "dt3conv: $shown: No such file or directory" "a missing input"
    fi
    if new_case "name in messages, same file: $shown"; then
        if posix_only "Windows names cannot hold control characters"; then
            bytes "$H 41" >"$given.dt"
            ln "$given.dt" "$given.dt3"
            convert "$given"
            expect_failure "dt3conv: $shown and $shown_output are the same file" "input and output being one file"
        fi
    fi
done <<'ROWS'
plain 'quoted' name|plain 'quoted' name.dt|plain 'quoted' name.dt3
a\nb|'a'$'\n''b.dt'|'a'$'\n''b.dt3'
tab\there|'tab'$'\t''here.dt'|'tab'$'\t''here.dt3'
\001\033lead|$'\001\033''lead.dt'|$'\001\033''lead.dt3'
del\177|'del'$'\177''.dt'|'del'$'\177''.dt3'
it's\n|'it'\''s'$'\n''.dt'|'it'\''s'$'\n''.dt3'
ROWS

summary
