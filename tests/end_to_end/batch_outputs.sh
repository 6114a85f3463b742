#!/usr/bin/env bash
# End-to-end cases of the batch converter's outputs: each appears whole or
# not at all, also when two inputs share one output, on a full file system
# and when a run is interrupted or killed; -o DIR, -u, --check, the summary
# line and --failed-names. Each case runs in a fresh folder.
#
# usage: batch_outputs.sh DT3CONV-BATCH [RUNNER...]
#
# dt3conv, the reference, is taken from beside DT3CONV-BATCH. RUNNER runs
# both: for a Windows build Wine (cmake/wine-run.sh), for an aarch64 build
# qemu-aarch64 (user-mode emulation).
set -u
. "$(dirname "$0")/../harness/lib.sh"
start_end_to_end batch_outputs "$0" "$@"
use_reference

# expect_no_temporary [FOLDER]: no temporary is left below FOLDER (.).
expect_no_temporary() {
    local left
    left=$(find "${1:-.}" -name '.*.partial.*' | head -3)
    [ -z "$left" ] || fail "temporaries left: $left"
}

# expect_inputs_unchanged: every *.dt below . has the bytes noted by
# note_inputs.
note_inputs() { find . -name '*.dt' -type f -exec sha256sum {} + | sort >"$work/inputs.sum"; }
expect_inputs_unchanged() {
    cmp -s <(find . -name '*.dt' -type f -exec sha256sum {} + | sort) "$work/inputs.sum" ||
        fail "an input changed"
}

# mount_small KIND FOLDER SIZE: mounts a file system of SIZE on FOLDER,
# which exists: a tmpfs, whose new outputs begin unnamed; an xfs (on a loop
# device over an image of its smallest size, 300 MiB, whatever SIZE), whose
# new outputs begin unnamed with one job only; or an overlay over a tmpfs,
# whose new outputs begin as named temporaries, as on any file system that
# makes no unnamed ones. Fails the case when it cannot.
mount_small() {
    local kind=$1 folder=$2 size=$3
    if [ "$kind" = tmpfs ]; then
        mount -t tmpfs -o size="$size" tmpfs "$folder" || fail "no tmpfs could be mounted"
        return
    fi
    if [ "$kind" = xfs ]; then
        truncate -s 300M "$folder.image" && mkfs.xfs -q "$folder.image" &&
            mount -o loop "$folder.image" "$folder" || fail "no xfs could be mounted"
        return
    fi
    mkdir "$folder.under" && mount -t tmpfs -o size="$size" tmpfs "$folder.under" &&
        mkdir "$folder.under/lower" "$folder.under/upper" "$folder.under/work" &&
        mount -t overlay overlay -o "lowerdir=$folder.under/lower,upperdir=$folder.under/upper,workdir=$folder.under/work" "$folder" ||
        fail "no overlay could be mounted"
}

# unmount_small FOLDER: unmounts what mount_small mounted there.
unmount_small() {
    umount "$1"
    rm -f "$1.image"
    if [ -d "$1.under" ]; then
        umount "$1.under"
    fi
}

# --- Whole outputs, also when outputs are one file ----------------------------
# Rows: what is made before the run (a shell command; s1, s2, a and b exist
# then, 3 MB each, and s1.dt3 with 10 bytes of its own), the names converted
# with -j 2, and the outputs with the input each must be the conversion of.
# Before outputs appeared whole, two jobs wrote the one file at once and it
# matched neither conversion.
while IFS='|' read -r setup names pairs; do
    if new_case "one output file for two names: $setup"; then
        if posix_only "the rows make links, which Wine follows as it likes"; then
            for name in s1 s2 a b; do
                head -c 3000000 /dev/urandom >"$name.dt"
            done
            printf '0123456789' >s1.dt3
            eval "$setup"
            note_inputs
            read -ra words <<<"$names"
            convert -j 2 "${words[@]}"
            expect_success
            expect_inputs_unchanged
            k=0
            for pair in $pairs; do
                k=$((k + 1))
                mkdir -p reference
                cp -- "${pair#*=}" "reference/t$k.dt"
                (cd reference && "${reference_run[@]}" "t$k")
                cmp -s "${pair%=*}" "reference/t$k.dt3" || fail "${pair%=*} is not the conversion of ${pair#*=}"
                [ -L "${pair%=*}" ] && fail "${pair%=*} is still a link"
            done
            expect_no_temporary
        fi
    fi
done <<'ROWS'
ln -sf s1.dt3 s2.dt3|s1.dt s2.dt|s1.dt3=s1.dt s2.dt3=s2.dt
ln -s b.dt a.dt3|b.dt a.dt|b.dt3=b.dt a.dt3=a.dt
ln b.dt a.dt3|b.dt a.dt|b.dt3=b.dt a.dt3=a.dt
ln -f s1.dt3 s2.dt3|s1.dt s2.dt|s1.dt3=s1.dt s2.dt3=s2.dt
ln -s . here|a.dt here/a.dt ./a.dt|a.dt3=a.dt
ROWS

# On every system, Windows too: the old output, shorter or longer, is
# replaced by the whole new one through the system's replacing rename.
if new_case "an old output is replaced by the whole conversion"; then
    head -c 300000 /dev/urandom >long.dt
    head -c 100 /dev/urandom >short.dt
    printf 'old' >long.dt3
    head -c 500000 /dev/urandom >short.dt3
    convert -j 2 long.dt short.dt
    expect_success
    expect_same_as_reference long short
    expect_no_temporary
fi

# On ext4, tmpfs and btrfs a new output begins as an unnamed file
# (O_TMPFILE), linked to its name once whole; elsewhere as a named
# temporary. A name given is tried as a new output with no look first where
# outputs begin unnamed; a walk's listing tells whether something stands at
# an output's name, and it is looked at only then. Rows: where out/ is (the
# case's folder, or mount_small's file system mounted there); what is
# converted (a.dt and b.dt given, with -o out, or found in out/ by -r out);
# the old outputs made first; the fault injected into the calls on out/ (the
# third openat there is the first unnamed file's, after the two opens of
# out); and the calls seen on out/, with ':injected' or the error of a call
# that failed (a look is one at an output's name). A name taken meanwhile,
# or an old output, is replaced through a named temporary (which takes the
# old one's bits), and the next name given in the folder is looked at
# first; a system that links no descriptor itself is gone round through
# /proc; a system that makes no unnamed file gets a named temporary. A last
# field gives the jobs (1 when left out); with more, the calls of the jobs
# come in any order and are compared as a set, without errors (strace
# splits a call that another job's cuts into, and its result goes unseen).
while IFS='|' read -r where given old fault wanted jobs; do
    jobs=${jobs:-1}
    if new_case "new outputs unnamed until whole, $where, $given, $jobs jobs: ${old:-no old output}, ${fault:-no fault}"; then
        if ! posix_only "the unnamed files are Linux's"; then
            :
        elif [ "$where" != "in the case's folder" ] && [ "$(id -u)" -ne 0 ]; then
            skip "mounting a file system needs root"
        elif [ "$where" = "in an xfs" ] && ! command -v mkfs.xfs >/dev/null; then
            skip "mkfs.xfs is missing"
        elif needs_strace; then
            mkdir out
            [ "$where" = "in the case's folder" ] || mount_small "${where#in a* }" out 16M
            if [ "$where" != "in the case's folder" ] || [ "$(stat -f -c %T out)" = ext2/ext3 ]; then
                head -c 5000 /dev/urandom >a.dt
                head -c 7000 /dev/urandom >b.dt
                for name in $old; do
                    printf 'old' >"out/$name"
                    chmod 604 "out/$name"
                done
                operands=(-o out a.dt b.dt)
                if [ "$given" = walk ]; then
                    cp a.dt b.dt out/
                    operands=(-r out)
                fi
                launch env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
                    strace -f -o "$work/calls" -P out -e trace=openat,linkat,renameat,newfstatat \
                    ${fault:+-e inject=$fault} -- -j "$jobs" "${operands[@]}"
                err=$(grep -v '^strace: Requested path' <<<"$err")
                expect_success
                expect_no_temporary out
                for name in a b; do
                    cp "out/$name.dt3" . && expect_same_as_reference "$name"
                    if [[ " $old " == *" $name.dt3 "* ]]; then
                        [ "$(stat -c %a "out/$name.dt3")" = 604 ] || fail "out/$name.dt3 lost its old bits"
                    fi
                done
                calls=$(awk '/ (openat|linkat|renameat|newfstatat)\(/ {
                        call = ""
                        if ($0 ~ /O_TMPFILE/) call = "unnamed"
                        else if ($0 ~ /^[0-9]+ +openat.*partial/) call = "named"
                        else if ($0 ~ /^[0-9]+ +newfstatat\([0-9]+, "[^"]*\.dt3"/) call = "look"
                        else if ($0 ~ /linkat\(AT_FDCWD, "\/proc\/self\/fd\//) call = "proc-link"
                        else if ($0 ~ /linkat/) call = "link"
                        else if ($0 ~ /renameat/) call = "renameat"
                        if (call == "") next
                        if (call ~ /link$/ && $0 ~ /partial/) call = call "-named"
                        if ($0 ~ /INJECTED/) call = call ":injected"
                        else if (match($0, /= -1 E[A-Z]+/)) call = call ":" substr($0, RSTART + 5, RLENGTH - 5)
                        printf "%s ", call
                    }' "$work/calls")
                if [ "$jobs" -gt 1 ]; then
                    calls="$(tr ' ' '\n' <<<"$calls" | sed '/^$/d; s/:.*//' | sort | tr '\n' ' ')"
                    wanted="$(tr ' ' '\n' <<<"$wanted" | sort | tr '\n' ' ' | sed 's/ $//')"
                fi
                [ "$calls" = "$wanted " ] || fail "the calls were '$calls', expected '$wanted '"
            else
                skip "the case's folder is no ext4"
            fi
            [ "$where" = "in the case's folder" ] || unmount_small out
        fi
    fi
done <<'ROWS'
in the case's folder|names|||unnamed link unnamed link
in the case's folder|names||linkat:error=EEXIST:when=1|unnamed link:injected look:ENOENT link-named renameat look:ENOENT unnamed link
in the case's folder|names||linkat:error=ENOENT:when=1|unnamed link:injected proc-link unnamed proc-link
in the case's folder|names||openat:error=EOPNOTSUPP:when=3|unnamed:injected named renameat unnamed link
in the case's folder|names|a.dt3 b.dt3||unnamed link:EEXIST look link-named renameat look named renameat
in the case's folder|names|b.dt3||unnamed link unnamed link:EEXIST look link-named renameat
in the case's folder|walk|||unnamed link unnamed link
in the case's folder|walk|a.dt3 b.dt3||look named renameat look named renameat
in a tmpfs|names|||unnamed link unnamed link
in a tmpfs|names|a.dt3||unnamed link:EEXIST look link-named renameat look:ENOENT unnamed link
in an xfs|names|||unnamed link unnamed link
in an xfs|walk|||unnamed link unnamed link
in an xfs|names|||look named renameat look named renameat|2
in an xfs|walk|||named renameat named renameat|2
in an overlay|names|b.dt3||look:ENOENT named renameat look named renameat
in an overlay|walk|||named renameat named renameat
in an overlay|walk|a.dt3 b.dt3||look named renameat look named renameat
ROWS

# A name given is converted as a new output first; an old output that turns
# out to be a device is then converted again, into the device itself, and
# not replaced: a loop device over a file of 64 KiB, first filled with 0xFF.
if new_case "an old output that is a device is written in place, not replaced"; then
    if ! posix_only "the case makes a loop device"; then
        :
    elif [ "$(id -u)" -ne 0 ] || ! command -v losetup >/dev/null; then
        skip "a loop device needs root and losetup"
    else
        head -c 65536 /dev/zero | tr '\0' '\377' >disk
        if ! device=$(losetup -f --show disk 2>/dev/null); then
            skip "no loop device could be set up"
        else
            head -c 20000 /dev/urandom >a.dt
            ln -s "$device" a.dt3
            convert a.dt
            expect_success
            [ -L a.dt3 ] || fail "the device's link was replaced"
            cp a.dt t.dt && "${reference_run[@]}" t
            size=$(stat -c %s t.dt3)
            cmp -s -n "$size" "$device" t.dt3 || fail "the device does not hold the conversion"
            [ "$(tail -c +$((size + 1)) "$device" | tr -d '\377' | wc -c)" -eq 0 ] ||
                fail "the device was written past the conversion"
            losetup -d "$device"
        fi
    fi
fi

if new_case "an input that is its own output is refused, the input left as it was"; then
    if posix_only "the case makes a link"; then
        head -c 5000 /dev/urandom >a.dt
        ln -s a.dt a.dt3
        note_inputs
        convert a.dt
        expect_lines "dt3conv-batch: a.dt and a.dt3 are the same file"
        expect_inputs_unchanged
        expect_no_temporary
    fi
fi

# The new file takes the old one's permission bits, owner and group; the old
# file's other names keep the old bytes; a link is replaced, what it led to
# left alone.
if new_case "an old output's bits, owner, hard links and symbolic link"; then
    if posix_only "Wine keeps no POSIX owners or bits"; then
        for name in a b; do
            head -c 5000 /dev/urandom >"$name.dt"
        done
        printf 'old bytes' >a.dt3
        chmod 640 a.dt3
        [ "$(id -u)" -eq 0 ] && chown "$unprivileged_id:$unprivileged_id" a.dt3
        ln a.dt3 other_name
        mkdir elsewhere
        printf 'target' >elsewhere/target
        ln -s elsewhere/target b.dt3
        before=$(stat -c '%u:%g' a.dt3)
        convert a.dt b.dt
        expect_success
        expect_same_as_reference a b
        [ "$(stat -c '%a %u:%g' a.dt3)" = "640 $before" ] ||
            fail "a.dt3 is $(stat -c '%a %u:%g' a.dt3), expected 640 $before"
        [ "$(cat other_name)" = "old bytes" ] || fail "the old output's other name changed"
        [ "$(cat elsewhere/target)" = target ] || fail "the link's target changed"
        [ -L b.dt3 ] && fail "b.dt3 is still a link"
        # A new output: mode 0666 less the umask, as before.
        rm -f a.dt3
        (umask 027 && convert a.dt)
        [ "$(stat -c '%a' a.dt3)" = 640 ] || fail "a new output under umask 027 is $(stat -c '%a' a.dt3)"
    fi
fi

# On Windows the new file keeps what a program saving over a file keeps: the
# old one's access list, never the one its folder gives a new file, and its
# hidden and system attributes. Wine makes an access list up from a file's
# POSIX bits: an old output of mode 0600 has one for its owner alone, while
# the folder would let everyone read a new file.
if new_case "Windows: an old output's access list, attributes and time of making"; then
    if [ "$windows" -eq 0 ]; then
        skip "Windows only: the POSIX case above keeps bits, owner and group"
    elif use_tool; then
        head -c 5000 /dev/urandom >a.dt
        printf 'old bytes' >a.dt3
        printf 'new' >fresh.dt3
        chmod 600 a.dt3
        "${tool[@]}" set-attributes a.dt3 6
        "${tool[@]}" set-made a.dt3 130000000000000000
        old_access=$("${tool[@]}" access a.dt3)
        [ "$old_access" != "$("${tool[@]}" access fresh.dt3)" ] ||
            fail "a new file has the old output's access list: the case shows nothing"
        convert a.dt
        expect_success
        expect_same_as_reference a
        [ "$("${tool[@]}" access a.dt3)" = "$old_access" ] ||
            fail "a.dt3's access list is $("${tool[@]}" access a.dt3), expected $old_access"
        [ $((0x$("${tool[@]}" attributes a.dt3) & 6)) -eq 6 ] ||
            fail "a.dt3 lost its hidden and system attributes: $("${tool[@]}" attributes a.dt3)"
        [ "$(stat -c %a a.dt3)" = 600 ] || [ "$(stat -c %a a.dt3)" = 750 ] ||
            fail "a.dt3 has mode $(stat -c %a a.dt3) on the POSIX side"
        "${tool[@]}" set-made fresh.dt3 130000000000000000
        if [ "$("${tool[@]}" made fresh.dt3)" != 130000000000000000 ]; then
            skip "Wine keeps no time of making: that part left out"
        elif [ "$("${tool[@]}" made a.dt3)" != 130000000000000000 ]; then
            fail "a.dt3 was made at $("${tool[@]}" made a.dt3), not at the old output's time"
        fi
    fi
fi

# What a replaced output hands on to the new content, for each runner: root;
# user, 65534 of no other group; member, 65534 also of group 1000. Rows: the
# runner, the old output's owner:group, its mode, its access ACL (setfacl
# -m entries; - for none), the folder's default ACL (- for none) and the
# runner's umask; then the new output's owner:group, and its mode, or
# "acl" for the old output's ACL (mode bits with it) exactly. Never a
# set-ID or sticky bit; where the owner and the group cannot be given, the
# bits of a new output (0666 less the umask), never more than the old
# ones', and no ACL; the group alone given, the bits; an ACL's mask never
# widens the owning group. Each row runs twice: as a plain run makes a new
# output (unnamed, where the file system allows, until it finds the old
# one), and with -u, which looks at the old output first and makes a named
# temporary after it.
if new_case "what a replaced output keeps: bits without set-ID, owner, group, ACL"; then
    if ! posix_only "Wine keeps no POSIX owners, bits or ACLs"; then
        :
    elif [ "$(id -u)" -ne 0 ]; then
        skip "the old outputs need root to be given their owners"
    elif ! command -v setfacl >/dev/null; then
        fail "setfacl is not installed (Debian's acl, in tests/setup.sh)"
    else
        chmod 777 .
        acls=1
        touch probe
        if ! setfacl -m u:1000:r probe 2>/dev/null; then
            skip "the file system here keeps no ACL: the rows with one are not run"
            acls=0
        fi
        rm -f probe
        head -c 5000 /dev/urandom >a.dt
        chmod 644 a.dt
        while IFS='|' read -r who owner mode acl default mask expected_owner expected; do
            for update in "" -u; do
                row="$who${update:+ $update}, old $owner $mode ACL $acl, folder ACL $default, umask $mask"
                [ "$acls" -eq 1 ] || [ "$acl$default" = -- ] || continue
                [ "$acls" -eq 0 ] || setfacl -b -k .
                [ "$default" = - ] || setfacl -d -m "$default" .
                rm -f a.dt3
                printf 'old bytes' >a.dt3
                touch -d 2000-01-01 a.dt3
                chown "$owner" a.dt3
                chmod "$mode" a.dt3
                # The folder's default ACL is for the new file alone.
                [ "$acls" -eq 0 ] || setfacl -b a.dt3
                [ "$acl" = - ] || setfacl -m "$acl" a.dt3
                old_acl=$(getfacl -cp a.dt3)
                case $who in
                root) as=() ;;
                user) as=(setpriv --reuid=65534 --regid=65534 --clear-groups) ;;
                member) as=(setpriv --reuid=65534 --regid=65534 --groups=1000) ;;
                esac
                launch "${as[@]}" bash -c 'umask "$0" && exec "$@"' "$mask" -- ${update:+"$update"} a.dt
                expect_success
                expect_same_as_reference a
                got="$(stat -c '%u:%g' a.dt3) $(stat -c '%a' a.dt3)"
                if [ "$expected" = acl ]; then
                    [ "$(getfacl -cp a.dt3)" = "$old_acl" ] && [ "${got% *}" = "$expected_owner" ] ||
                        fail "$row: a.dt3 is $got, ACL $(getfacl -cp a.dt3 | tr '\n' ' '); expected $expected_owner, ACL $(tr '\n' ' ' <<<"$old_acl")"
                elif [ "$got" != "$expected_owner $expected" ] || [ -n "$(getfacl -cps a.dt3)" ]; then
                    fail "$row: a.dt3 is $got, ACL $(getfacl -cp a.dt3 | tr '\n' ' '); expected $expected_owner $expected and no ACL"
                fi
                expect_no_temporary
            done
        done <<'ROWS'
root|65534:65534|4755|-|-|022|65534:65534|755
root|65534:65534|2775|-|-|022|65534:65534|775
root|65534:65534|6750|-|-|022|65534:65534|750
root|65534:65534|1644|-|-|022|65534:65534|644
root|0:0|640|u:65534:rw|-|022|0:0|acl
root|65534:65534|640|u:1000:r,g:1000:rw|-|022|65534:65534|acl
root|0:0|640|-|u:1000:rwx|022|0:0|640
user|1000:1000|660|-|-|077|65534:65534|600
user|1000:1000|644|-|-|022|65534:65534|644
user|1000:1000|640|u:65534:rw|-|022|65534:65534|640
user|65534:65534|640|u:1000:rw|-|077|65534:65534|acl
member|1000:1000|2660|-|-|077|65534:1000|660
ROWS
    fi
fi

# An input changed while it is read fails, its old output kept, and -u then
# converts it again. The input's third read waits two seconds (strace); the
# change lands meanwhile (once_open). A name made for it (which changes its
# change time alone, as a conversion does that replaces an output that is
# another name of its input) is no change. Rows: the change, and the
# options.
while IFS='|' read -r change options; do
    if new_case "an input $change while it is read${options:+, $options}"; then
        if needs_strace; then
            head -c 8000000 /dev/urandom >big.dt
            if [ -n "$options" ]; then
                convert big.dt
                old=$(sha256sum <big.dt3)
            else
                printf 'old bytes' >big.dt3
                touch -d '2000-01-01' big.dt3
                old=$(sha256sum <big.dt3)
            fi
            case $change in
            "rewritten in place") command='head -c 4096 /dev/urandom | dd of=big.dt bs=4096 seek=1000 conv=notrunc status=none' ;;
            grown) command='printf x >>big.dt' ;;
            "with its status changed") command='chmod 600 big.dt' ;;
            "replaced by another file") command='cp big.dt new && head -c 10 /dev/urandom >>new && mv new big.dt' ;;
            "given a name more") command='ln big.dt other' ;;
            esac
            once_open big.dt bash -c "$command" &
            read -ra words <<<"$options"
            inject big.dt read delay_enter=2000000:when=3 "${words[@]}" big.dt
            wait
            expect_no_temporary
            if [ "$change" = "given a name more" ]; then
                expect_success
                expect_same_as_reference big
                continue
            fi
            expect_failure "dt3conv-batch: big.dt: Changed while it was read" "an input $change"
            [ "$(sha256sum <big.dt3)" = "$old" ] || fail "the old output was changed"
            if [ -z "$options" ]; then
                convert -u big.dt
                expect_success
                expect_same_as_reference big
            fi
        fi
    fi
done <<'ROWS'
rewritten in place|
grown|
with its status changed|
replaced by another file|
given a name more|
rewritten in place|--check
ROWS

# A real small file system of 2 MiB (mount_small) holding 60 inputs of 30
# KB, some with old outputs of their own. The outputs that fit are
# converted; every other one fails with one line, leaves its old output
# exactly as it was, or none, and no temporary; --failed-names lists exactly
# those.
for row in "tmpfs|beside the inputs" "tmpfs|-o on the full file system" \
    "overlay|beside the inputs" "overlay|-o on the full file system"; do
    kind=${row%%|*} where=${row#*|}
    if new_case "a full $kind, $where: outputs whole or as they were"; then
        if ! posix_only "the case mounts a file system"; then
            :
        elif [ "$(id -u)" -ne 0 ]; then
            skip "mounting a file system needs root"
        elif mkdir small && mount_small "$kind" small 2M; then
            if [ "$where" = "beside the inputs" ]; then
                inputs=small outputs=small options=()
            else
                inputs=. outputs=small/out options=(-o small/out)
                head -c 1900000 /dev/zero >small/filler
            fi
            names=()
            for i in $(seq 10 69); do
                head -c 30000 /dev/urandom >"$inputs/f$i.dt"
                names+=("$inputs/f$i.dt")
            done
            mkdir -p "$outputs"
            for i in 10 30 50 69; do
                printf 'old %s' "$i" >"$outputs/f$i.dt3"
            done
            convert -j 4 --failed-names="$work/failed" "${options[@]}" "${names[@]}"
            converted=0 kept=0 failed_lines=$(grep -c 'No space left on device$' <<<"$err")
            for i in $(seq 10 69); do
                output=$outputs/f$i.dt3
                if [ ! -e "$output" ] || cmp -s "$output" <(printf "old %s" "$i"); then
                    kept=$((kept + 1))
                    tr '\0' '\n' <"$work/failed" | grep -qx "$inputs/f$i.dt" ||
                        fail "$inputs/f$i.dt was not converted, yet not listed"
                else
                    cp "$inputs/f$i.dt" t.dt && chmod u+w t.dt && "${reference_run[@]}" t
                    cmp -s "$output" t.dt3 || fail "$output is neither old nor the conversion"
                    converted=$((converted + 1))
                fi
            done
            listed=$(tr -cd '\0' <"$work/failed" | wc -c)
            if [ "$status" -ne 1 ] || [ "$converted" -eq 0 ] || [ "$kept" -eq 0 ] ||
                [ "$failed_lines" -ne "$kept" ] || [ "$listed" -ne "$kept" ] ||
                [ "$(wc -l <<<"$err")" -ne "$kept" ]; then
                fail "$(outcome): $converted converted, $kept kept, $failed_lines lines, $listed listed"
            fi
            expect_no_temporary small
            unmount_small small
        fi
    fi
done

# A temporary keeps its form whatever the output's name: for one of 245
# bytes, where the whole would pass 255, the name is cut before its ".dt3",
# so that the manual page's clean-up recipe finds one that a killed run left.
# Every name given to a temporary is read from the calls (strace): an old
# output is replaced through a named one on every file system.
if new_case "the temporary of a 245-byte output name is one the clean-up recipe finds"; then
    if needs_strace; then
        name=$(printf '%0241d' 0)
        head -c 2000 /dev/urandom >"$name.dt"
        printf 'old' >"$name.dt3"
        launch env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
            strace -f -o "$work/calls" -e trace=openat,linkat,renameat,renameat2 -- "$name.dt"
        expect_success
        expect_same_as_reference "$name"
        temporaries=$(grep -o '"\.0*[^"]*partial[^"]*"' "$work/calls" | tr -d '"' | sort -u)
        [ -n "$temporaries" ] || fail "no temporary was named: $(grep -c . "$work/calls") calls"
        while read -r temporary; do
            # find -name matches as a shell pattern does.
            # shellcheck disable=SC2053
            [[ $temporary == .*.dt3.partial.* ]] ||
                fail "find . -name '.*.dt3.partial.*' would miss ${temporary:0:20}...${temporary: -30}"
        done <<<"$temporaries"
    fi
fi

# start_held CALL DELAY OUTPUTS COMMAND ARGS...: runs the program under test
# with ARGS in the background, as the shell command COMMAND runs "$@", each
# of its system calls CALL held DELAY microseconds (strace), its standard
# error in $work/stderr.txt; waits until tree/ holds OUTPUTS outputs. Sets
# tracer to strace's PID and pid to the program's.
start_held() {
    local call=$1 delay=$2 outputs=$3 command=$4
    shift 4
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -o /dev/null -e trace="$call" \
        -e inject="$call:delay_enter=$delay" -- bash -c "echo \$\$ >pid && $command" run \
        "${run[@]}" "$@" 2>"$work/stderr.txt" &
    tracer=$!
    for _ in $(seq 600); do
        [ "$(find tree -name '*.dt3' | wc -l)" -ge "$outputs" ] && [ -s pid ] && break
        sleep 0.05
    done
    pid=$(cat pid)
}

# --- Interrupted runs, then -u -------------------------------------------------
# Every write is held back 40 ms (strace), so that the signals come while
# outputs are being written. Rows: the signals, the outputs there first, the
# status expected, and where the tree is: in the case's folder, in a tmpfs,
# or in an overlay, whose new outputs begin as named temporaries
# (mount_small). After the run every output there is whole, no temporary is
# left but after SIGKILL (one a job at most, and none where new outputs are
# unnamed: on ext4 and tmpfs); a run with -u then converts only the rest,
# skipping what is there, and a check finds them all exact.
while IFS='|' read -r signals first expected where; do
    if new_case "interrupted by $signals after $first outputs, then -u, $where"; then
        if ! posix_only "Wine has no POSIX signals"; then
            :
        elif grep -q __tsan_init "${run[-1]}"; then
            skip "ThreadSanitizer holds a signal back until the thread calls into it"
        elif [ "$where" != "in the case's folder" ] && [ "$(id -u)" -ne 0 ]; then
            skip "mounting a file system needs root"
        elif needs_strace; then
            mkdir tree
            [ "$where" = "in the case's folder" ] || mount_small "${where#in a* }" tree 64M
            for i in $(seq 10 33); do
                head -c 1048576 /dev/urandom >"tree/f$i.dt"
            done
            start_held write 40000 "$first" 'exec "$@"' -j 3 -r tree
            # Apart enough that the first is taken before the second comes:
            # two of one kind pending at once are one.
            for signal in $signals; do
                kill -"$signal" "$pid"
                sleep 0.3
            done
            { wait "$tracer"; } 2>/dev/null
            status=$?
            err=$(<"$work/stderr.txt")
            [ "$status" -eq "$expected" ] || fail "exit status $status, expected $expected: $err"
            there=$(find tree -name '*.dt3' | wc -l)
            for output in $(find tree -name '*.dt3'); do
                expect_same_as_reference "${output%.dt3}"
            done
            left=$(find tree -name '.*.partial.*' | wc -l)
            if [ "$signals" = KILL ] && [[ " ext2/ext3 tmpfs btrfs " == *" $(stat -f -c %T tree) "* ]]; then
                [ "$left" -eq 0 ] || fail "$left temporaries after SIGKILL where new outputs are unnamed"
            elif [ "$signals" = KILL ]; then
                [ "$left" -le 3 ] || fail "$left temporaries after SIGKILL, more than one a job"
            else
                [ "$left" -eq 0 ] || fail "$left temporaries left"
            fi
            [ "$there" -lt 24 ] || fail "the run was not interrupted: $there outputs"
            convert -u -v -r tree
            [ "$(summary_counts)" = "$((24 - there)) $there 0" ] ||
                fail "-u after $there outputs: $(outcome)"
            convert --check -r tree
            expect_success
            [ "$where" = "in the case's folder" ] || unmount_small tree
        fi
    fi
done <<'ROWS'
KILL|1|137|in the case's folder
KILL|6|137|in the case's folder
TERM TERM|2|143|in the case's folder
INT INT|5|130|in the case's folder
INT|3|1|in the case's folder
KILL|6|137|in a tmpfs
KILL|6|137|in an overlay
TERM TERM|2|143|in an overlay
ROWS

# After an interrupt the names are read on, none converted: with
# --failed-names every one not converted is listed, and counted in the
# last line, from a walk, a list in a file, or a pipe that holds the names
# already; a rerun of the list converts the rest. Without the list, the line
# says how the rest is converted, and -u does it. Rows: where the names come
# from (a shell redirection of the program's standard input, or -r tree),
# and --failed-names or not. Each write is held 40 ms (strace), and the
# signal comes after the third output.
while IFS='|' read -r source listed; do
    if new_case "interrupted over $source${listed:+ with $listed}: the names left, then the rest"; then
        if ! posix_only "Wine has no POSIX signals"; then
            :
        elif grep -q __tsan_init "${run[-1]}"; then
            skip "ThreadSanitizer holds a signal back until the thread calls into it"
        elif needs_strace; then
            mkdir tree
            for i in $(seq 10 33); do
                head -c 300000 /dev/urandom >"tree/f$i.dt"
            done
            find tree -name '*.dt' -print0 >list
            case $source in
            -r*) command='exec "$@" -r tree' ;;
            *) command="exec \"\$@\" -0 $source" ;;
            esac
            start_held write 40000 3 "$command" -j 2 ${listed:+"$listed"}
            kill -INT "$pid"
            { wait "$tracer"; } 2>/dev/null
            status=$?
            err=$(<"$work/stderr.txt")
            there=$(find tree -name '*.dt3' | wc -l)
            [ "$there" -lt 24 ] || fail "the run was not interrupted: $there outputs"
            if [ -n "$listed" ]; then
                left=$(find tree -name '*.dt' | sort | while read -r input; do
                    [ -e "${input}3" ] || echo "$input"
                done)
                [ "$status" -eq 1 ] && [ "$(tr '\0' '\n' <redo | sort)" = "$left" ] &&
                    [ "$err" = "dt3conv-batch: Interrupted: $there files converted, $((24 - there)) not converted, listed in redo" ] ||
                    fail "$(outcome): $there converted, listed: $(tr '\0' ' ' <redo)"
                launch bash -c '"$@" <redo' rerun -- -0
            else
                [ "$status" -eq 1 ] &&
                    [ "$err" = "dt3conv-batch: Interrupted: $there files converted; run again with -u to convert the rest" ] ||
                    fail "$(outcome): $there converted"
                launch bash -c "$command" rerun -- -u -v
                [ "$(summary_counts)" = "$((24 - there)) $there 0" ] || fail "-u after $there outputs: $(outcome)"
            fi
            convert --check -r tree
            expect_success
        fi
    fi
done <<'ROWS'
-r tree|--failed-names=redo
<list|--failed-names=redo
< <(cat list)|--failed-names=redo
-r tree|
<list|
ROWS

# A second interrupt stops that listing at once. Each read of a folder
# takes 0.3 s (strace), so that the listing of thirty folders is under way
# when it comes: the list then holds whole names of inputs not converted,
# not all of them, and the line says so.
if new_case "a second interrupt stops the listing of the names left"; then
    if ! posix_only "Wine has no POSIX signals"; then
        :
    elif grep -q __tsan_init "${run[-1]}"; then
        skip "ThreadSanitizer holds a signal back until the thread calls into it"
    elif needs_strace; then
        for i in $(seq 10 39); do
            mkdir -p "tree/d$i"
            head -c 3000 /dev/urandom >"tree/d$i/f.dt"
        done
        start_held getdents64 300000 2 'exec "$@"' -j 1 -r --failed-names=redo tree
        kill -INT "$pid"
        sleep 1.5
        kill -INT "$pid"
        { wait "$tracer"; } 2>/dev/null
        status=$?
        err=$(<"$work/stderr.txt")
        there=$(find tree -name '*.dt3' | wc -l)
        listed=$(tr -cd '\0' <redo | wc -c)
        [ "$status" -eq 1 ] &&
            [ "$err" = "dt3conv-batch: Interrupted: $there files converted, $listed not converted, listed in redo, and more not read; run again with -u to convert the rest" ] ||
            fail "$(outcome)"
        [ "$listed" -gt 0 ] && [ $((there + listed)) -lt 30 ] || fail "$there converted, $listed listed"
        while IFS= read -r -d '' input; do
            [ -f "$input" ] && [ ! -e "${input}3" ] || fail "listed: $input"
        done <redo
    fi
fi

# --- -o DIR ----------------------------------------------------------------------
# Rows: the name given, the output under out/ or the one line of failure,
# after which out/ holds nothing: no folder is made for an input that
# cannot be read. The input tree is read-only, and the run unprivileged.
if new_case "-o DIR: mirrored paths, no folder for a name that fails, a read-only input tree"; then
    mkdir -p in/a/b abs in/closed
    for name in in/a/b/one in/two abs/three in/closed/four; do
        head -c 3000 /dev/urandom >"$name.dt"
    done
    mkdir out
    chmod 777 out
    chmod 000 in/closed/four.dt
    chmod -R a-w in abs
    rows=("in/a/b/one.dt|out/in/a/b/one.dt3"
        "./in//a/./b/one.dt|out/in/a/b/one.dt3"
        "$PWD/abs/three.dt|out/${PWD#/}/abs/three.dt3"
        "nosuch/deeper/x.dt|dt3conv-batch: nosuch/deeper/x.dt: No such file or directory")
    [ "$windows" -eq 1 ] ||
        rows+=("in/closed/four.dt|dt3conv-batch: in/closed/four.dt: Permission denied")
    for row in "${rows[@]}"; do
        rm -rf out/*
        convert_as_user -o out -- "${row%%|*}"
        expected=${row#*|}
        if [[ $expected == dt3conv-batch:* ]]; then
            expect_lines "$expected"
            [ -z "$(ls out)" ] || fail "${row%%|*}: out/ holds $(find out -mindepth 1)"
        else
            expect_success
            rm -f t.dt t.dt3 && cp "${row%%|*}" t.dt && chmod u+w t.dt && "${reference_run[@]}" t
            cmp -s "$expected" t.dt3 || fail "${row%%|*}: $expected is not its conversion"
        fi
    done
    chmod -R u+w in abs
    rm in/closed/four.dt
    [ "$windows" -eq 1 ] && skip "Wine does not keep a file's permission bits from its user: that row left out"
fi

# Operands of -r are mirrored as cp -r copies them: from their last
# component, whatever leads to it; names read from standard input keep
# their whole path. Rows: the operands, given from the folder "work"
# (";" between them; @ for the case's folder), and each output then
# under out/ with its input.
while IFS='|' read -r operands pairs; do
    if new_case "-o DIR -r $operands: mirrored as cp -r copies"; then
        mkdir -p data/archive/sub trap work
        for name in data/archive/top data/archive/sub/low trap/bait; do
            head -c 3000 /dev/urandom >"$name.dt"
        done
        operands=${operands//@/$PWD}
        IFS=';' read -ra words <<<"$operands"
        cd work && launch -- -r -o out "${words[@]}"
        cd ..
        expect_success
        made=$(cd work/out 2>/dev/null && find . -type f | sort | tr '\n' ' ')
        wanted=$(for pair in $pairs; do echo "./${pair%=*}"; done | sort | tr '\n' ' ')
        [ "$made" = "$wanted" ] || fail "out/ holds '$made', expected '$wanted'"
        for pair in $pairs; do
            rm -f t.dt t.dt3 && cp "${pair#*=}" t.dt && "${reference_run[@]}" t
            cmp -s "work/out/${pair%=*}" t.dt3 || fail "${pair%=*} is not the conversion of ${pair#*=}"
        done
    fi
done <<'ROWS'
@/data/archive|archive/top.dt3=data/archive/top.dt archive/sub/low.dt3=data/archive/sub/low.dt
../data/archive/;../trap|archive/top.dt3=data/archive/top.dt archive/sub/low.dt3=data/archive/sub/low.dt trap/bait.dt3=trap/bait.dt
../data/archive/.|top.dt3=data/archive/top.dt sub/low.dt3=data/archive/sub/low.dt
../data/archive/sub/low.dt;../trap/bait.dt|low.dt3=data/archive/sub/low.dt bait.dt3=trap/bait.dt
ROWS

if new_case "-o DIR -r: names from standard input keep their whole path"; then
    mkdir -p in/a
    head -c 3000 /dev/urandom >in/a/x.dt
    printf '%s\n' in/a "$PWD/in/a/x.dt" >list
    launch bash -c '"$@" <list' names -- -r -o out -
    expect_success
    made=$(cd out && find . -type f | sort | tr '\n' ' ')
    wanted=$(printf '%s\n' "./${PWD#/}/in/a/x.dt3" ./in/a/x.dt3 | sort | tr '\n' ' ')
    [ "$made" = "$wanted" ] || fail "out/ holds '$made', expected '$wanted'"
    printf '%s\n' in/../in/a/x.dt >list
    rm -rf out
    launch bash -c '"$@" <list' names -- -o out
    expect_lines "dt3conv-batch: in/../in/a/x.dt: Name has a '..' component: its output would leave the output folder"
fi

# A folder under DIR that is a symbolic link is not entered, wherever it
# leads; an output that is a link is replaced, never written through; and an
# output that is its own input is still refused. On Windows too: Wine shows
# a link of its system to a folder as a reparse point (in the folder's
# listing, which is where the programs look as well), and follows one to a
# file as Windows follows a link.
if new_case "-o DIR: links under DIR are not followed"; then
    mkdir -p in/a elsewhere out
    head -c 3000 /dev/urandom >in/a/x.dt
    head -c 3000 /dev/urandom >in/y.dt
    mkdir out/in
    ln -s ../../elsewhere out/in/a
    printf 'far' >elsewhere/far
    ln -s ../../elsewhere/far out/in/y.dt3
    convert -o out in/a/x.dt in/y.dt
    expect_lines "dt3conv-batch: out/in/a/x.dt3: Not a directory"
    [ "$(ls elsewhere)" = far ] && [ "$(cat elsewhere/far)" = far ] || fail "elsewhere/ changed"
    cp in/y.dt t.dt && chmod u+w t.dt && "${reference_run[@]}" t
    cmp -s out/in/y.dt3 t.dt3 && [ ! -L out/in/y.dt3 ] || fail "out/in/y.dt3 is not its conversion"
    rm out/in/a
    ln -s "$PWD/in/a/x.dt" out/in/a
    note_inputs
    convert -o out in/a/x.dt
    expect_lines "dt3conv-batch: out/in/a/x.dt3: Not a directory"
    mkdir out/in/a2 && rm out/in/a && mv out/in/a2 out/in/a
    ln -s "$PWD/in/a/x.dt" out/in/a/x.dt3
    convert -o out in/a/x.dt
    expect_lines "dt3conv-batch: in/a/x.dt and out/in/a/x.dt3 are the same file"
    expect_inputs_unchanged
fi

# --- -u ----------------------------------------------------------------------------
# Rows: the output's modification time against the input's (touch -d), and
# whether -u converts. Equal times, to the nanosecond, count as up to date.
if new_case "-u: an output not older than its input is skipped, to the nanosecond"; then
    rows=("none|converted" "2026-01-01 10:00:00.000000001|skipped" "2026-01-01 10:00:00.000000000|skipped"
        "2026-01-01 09:59:59.999999999|converted")
    if [ "$windows" -eq 1 ]; then
        # Windows keeps times to 100 ns.
        rows=("none|converted" "2026-01-01 10:00:00.0000001|skipped" "2026-01-01 10:00:00|skipped"
            "2026-01-01 09:59:59.9999999|converted")
    fi
    for row in "${rows[@]}"; do
        rm -f a.dt a.dt3
        head -c 4000 /dev/urandom >a.dt
        touch -d "2026-01-01 10:00:00" a.dt
        if [ "${row%|*}" != none ]; then
            printf 'old' >a.dt3
            touch -d "${row%|*}" a.dt3
        fi
        convert -u -v a.dt
        if [ "${row#*|}" = skipped ]; then
            [ "$(summary_counts)" = "0 1 0" ] && [ "$(cat a.dt3)" = old ] || fail "${row%|*}: $(outcome)"
        else
            [ "$(summary_counts)" = "1 0 0" ] || fail "${row%|*}: $(outcome)"
            expect_same_as_reference a
        fi
    done
fi

# --- --check -----------------------------------------------------------------------
# Rows: what is done to the output after a conversion, and the line a check
# gives (none for a match). A check writes nothing.
if new_case "--check: missing and differing outputs, the first differing offset"; then
    rows=(":@"
        "rm b.dt3@dt3conv-batch: b.dt3: No such file or directory"
        "printf X | dd of=b.dt3 bs=1 seek=70000 conv=notrunc status=none@dt3conv-batch: b.dt3: Differs from the conversion at byte offset 70000"
        "printf '\\377' | dd of=b.dt3 bs=1 seek=0 conv=notrunc status=none@dt3conv-batch: b.dt3: Differs from the conversion at byte offset 0"
        "truncate -s 65536 b.dt3@dt3conv-batch: b.dt3: Differs from the conversion at byte offset 65536"
        "printf X >>b.dt3@dt3conv-batch: b.dt3: Differs from the conversion at byte offset 200000")
    for row in "${rows[@]}"; do
        rm -rf ./*
        mkdir out
        for name in a b; do
            head -c 200000 /dev/urandom >"$name.dt"
        done
        # 0x41 (a plain byte, or an operand, copied either way) where the
        # rows change the output, so that their bytes surely differ.
        for at in 0 70000 199999; do
            printf '\x41' | dd of=b.dt bs=1 seek="$at" conv=notrunc status=none
        done
        convert a.dt b.dt
        (eval "${row%%@*}")
        listing=$(find . -printf '%p %s %T@\n' | sort)
        convert --check --failed-names="$work/failed" a.dt b.dt
        if [ -z "${row#*@}" ]; then
            expect_success
            [ ! -s "$work/failed" ] || fail "a match was listed as failed"
        else
            expect_lines "${row#*@}"
            [ "$(tr '\0' '\n' <"$work/failed")" = b.dt ] || fail "--failed-names: $(od -c "$work/failed")"
        fi
        [ "$(find . -printf '%p %s %T@\n' | sort)" = "$listing" ] || fail "${row%%@*}: the check changed files"
    done
    # Under -o DIR, the outputs there.
    rm -rf ./*
    head -c 5000 /dev/urandom >c.dt
    convert -o out c.dt
    convert --check -o out c.dt
    expect_success
    convert --check -o missing c.dt
    expect_lines "dt3conv-batch: missing: No such file or directory"
    expect_absent missing
fi

# --- The end of a run ----------------------------------------------------------------
if new_case "the summary line with -v, and the names not converted, NUL-ended, for -0"; then
    head -c 3000 /dev/urandom >good.dt
    if [ "$windows" -eq 0 ]; then
        odd=$'odd: name\nwith a line break.dt'
    else
        odd="odd name.dt"
    fi
    head -c 3000 /dev/urandom >"$odd"
    mkdir blocked.dt3 "$odd"3
    convert -v --failed-names="$work/failed" good.dt missing.dt blocked.dt "$odd"
    [ "$status" -eq 1 ] || fail "$(outcome)"
    [ "$(summary_counts)" = "1 0 3" ] || fail "the summary: $err"
    grep -q '^dt3conv-batch: 1 converted, 0 skipped, 3 failed, 0.0 MiB in [0-9.]* s, [0-9.]* MiB/s$' <<<"$err" ||
        fail "no summary line: $err"
    [ "$(tr '\0' '\n' <"$work/failed" | sort)" = "$(printf '%s\n' missing.dt blocked.dt "$odd" | sort)" ] ||
        fail "--failed-names: $(od -c "$work/failed")"
    # Set right, the names listed convert in a rerun.
    rmdir blocked.dt3 "$odd"3
    head -c 10 /dev/urandom >missing.dt
    head -c 10 /dev/urandom >blocked.dt
    launch bash -c '"$@" <"$0"' "$work/failed" -- -0
    expect_success
    expect_same_as_reference missing blocked "${odd%.dt}"
    convert good.dt
    [ -z "$err" ] || fail "a summary without -v off a terminal: $err"
    if [ "$windows" -eq 0 ]; then
        convert --failed-names=/dev/full nothing.dt
        [ "$status" -eq 1 ] && [ "$err" = "dt3conv-batch: nothing.dt: No such file or directory
dt3conv-batch: /dev/full: No space left on device" ] || fail "a list on a full disk: $(outcome)"
    fi
fi

if new_case "the summary line on a terminal, none with -q"; then
    if posix_only "Wine gives no terminal to a console program here" && needs_terminal; then
        head -c 1000 /dev/urandom >a.dt
        for option in --sync -q; do
            on_terminal "${run[@]}" "$option" a.dt
            shown=$(tr '\r' '\n' <"$work/typescript" | grep -c '^dt3conv-batch: 1 converted, 0 skipped, 0 failed')
            [ "$option" = -q ] && [ "$shown" -ne 0 ] && fail "-q: a summary was shown"
            [ "$option" != -q ] && [ "$shown" -ne 1 ] && fail "no summary on a terminal: $(cat "$work/typescript")"
        done
    fi
fi

# The files a run writes that are no outputs of it, the list of
# --failed-names and standard error, are never taken for inputs. Rows: the
# command, run in a folder holding f1.dt, f2.dt, f3.dt and list, a hard
# link of f2.dt; then the first line of standard error, or "f2.dt" for a run
# whose standard error is f2.dt itself. Each is a usage error before
# anything is written: no list made or emptied, no output made, no input
# changed but for the line a standard error that is one must take. The
# last is a filter's. (A list named as inputs are is refused by the
# options: settings_test.cpp.)
while IFS='|' read -r command first_line; do
    if new_case "a list or standard error that is an input: $command"; then
        if ! posix_only "the rows make links, which Wine follows as it likes"; then
            continue
        fi
        for name in f1 f2 f3; do
            bytes "$H 41 42 43" >"$name.dt"
        done
        ln f2.dt list
        note_inputs
        launch bash -c "$command" run -- 
        if [ "$first_line" = f2.dt ]; then
            err=$(tail -c +9 f2.dt | tr -d '\r')
            bytes "$H 41 42 43" >f2.dt
            first_line="dt3conv-batch: f2.dt: Is standard error"
        fi
        if [ "$status" -ne 2 ] || [ "$(head -n 1 <<<"$err")" != "$first_line" ] ||
            ! grep -q '^Usage: dt3conv-batch ' <<<"$err"; then
            fail "$(outcome), expected exit status 2, '$first_line' and a usage line"
        fi
        expect_inputs_unchanged
        expect_absent f1.dt3 f2.dt3 f3.dt3 out.dt3
        [ "$(hex list)" = "$H 41 42 43" ] || fail "the list is $(shown list)"
    fi
done <<'ROWS'
"$@" --failed-names=list f1.dt f2.dt|dt3conv-batch: f2.dt: Is the list of --failed-names
"$@" --failed-names=- f1.dt ./f2.dt >>list|dt3conv-batch: ./f2.dt: Is the list of --failed-names
"$@" f1.dt f2.dt f3.dt 2>>f2.dt|f2.dt
"$@" -c f2.dt >filtered 2>>f2.dt|f2.dt
ROWS

# An input met later that is one of those files fails alone, unread: one
# line, the other inputs converted. Rows: the command, run in a folder
# holding tree/a.dt, and list with its hard link tree/x.dt and its
# symbolic link named.dt; then the lines of standard error (";" between
# them).
while IFS='~' read -r command lines; do
    if new_case "an input met later that is the list or standard error: $command"; then
        if posix_only "the rows make links, which Wine follows as it likes"; then
            mkdir tree
            head -c 3000 /dev/urandom >tree/a.dt
            bytes "$H 41" >list
            ln list tree/x.dt
            ln -s list named.dt
            launch bash -c "$command" run --
            [ -f tree/log.dt ] && err=$(tr -d '\r' <tree/log.dt)
            IFS=';' read -ra expected <<<"$lines"
            expect_lines "${expected[@]}"
            expect_same_as_reference tree/a
            expect_absent tree/x.dt3 tree/log.dt3 named.dt3
        fi
    fi
done <<'ROWS'
"$@" --failed-names=list -r tree~dt3conv-batch: tree/x.dt: Is the list of --failed-names
printf 'named.dt\ntree/a.dt\n' | "$@" --failed-names=list~dt3conv-batch: named.dt: Is the list of --failed-names
rm tree/x.dt; "$@" -r tree 2>tree/log.dt~dt3conv-batch: tree/log.dt: Is standard error
ROWS

# A reader of standard output or error that has gone never ends the run:
# what cannot be written is lost as on a full disk, in one line where one
# can be written, and every file is converted, no temporary left. Rows: the
# descriptor whose reader is gone, the options, then the last line of
# standard error (none when it is that descriptor).
while IFS='|' read -r fd options last_line; do
    if new_case "a reader of descriptor $fd gone: the run goes on, $options"; then
        if posix_only "the pipe is made by perl on POSIX"; then
            names=()
            for i in $(seq 40); do
                head -c 200000 /dev/urandom >"good$i.dt"
                names+=("good$i.dt" "missing$i.dt")
            done
            read -ra words <<<"$options"
            launch "${with_reader_gone[@]}" "$fd" -- -j 4 "${words[@]}" "${names[@]}"
            lines=$(grep -c '^dt3conv-batch: missing[0-9]*\.dt: No such file or directory$' <<<"$err")
            if [ "$status" -ne 1 ] || [ "$(tail -n 1 <<<"$err")" != "$last_line" ] ||
                [ "$lines" -ne $((fd == 1 ? 40 : 0)) ]; then
                fail "$(outcome), expected exit status 1, ${last_line:-no line} last"
            fi
            for i in $(seq 40); do
                [ -f "good$i.dt3" ] || fail "good$i.dt3 was not converted"
            done
            expect_same_as_reference good1 good40
            expect_no_temporary
        fi
    fi
done <<'ROWS'
1|--failed-names=-|dt3conv-batch: standard output: Broken pipe
2|-v|
ROWS

summary
