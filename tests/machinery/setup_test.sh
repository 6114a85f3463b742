#!/usr/bin/env bash
# The set-up of a fresh machine (tests/setup.sh), with a package query that
# reports chosen packages missing and stand-ins for apt-get and cmake that
# only record their calls: nothing is installed or built.
#
# usage: setup_test.sh SOURCE_DIR
set -u
. "$(dirname "$0")/../harness/lib.sh"
source_dir=$(realpath "$1")
start_work setup

# Stand-ins, first in PATH. dpkg-query reports every package installed but
# those named in MISSING, and clang's dependencies as CLANG_DEPENDS (clang
# 14's unless set); apt-cache shows clang with those dependencies too; apt-get
# and cmake append their arguments to a log.
fake=$work/bin
mkdir "$fake"
cat >"$fake/dpkg-query" <<'STAND_IN'
#!/bin/sh
for package; do :; done
for missing in $MISSING; do
    if [ "$package" = "$missing" ]; then
        echo "dpkg-query: no packages found matching $package" >&2
        exit 1
    fi
done
case "$*" in
*'${Depends}'*) printf '%s' "${CLANG_DEPENDS:-clang-14 (>= 14~)}" ;;
*) printf 'install ok installed' ;;
esac
STAND_IN
cat >"$fake/apt-cache" <<'STAND_IN'
#!/bin/sh
printf 'Package: clang\nDepends: %s\n' "${CLANG_DEPENDS:-clang-14 (>= 14~)}"
STAND_IN
printf '#!/bin/sh\necho "apt-get $*" >>"$CALLS"\n' >"$fake/apt-get"
printf '#!/bin/sh\necho "cmake $*" >>"$CALLS"\nexit 1\n' >"$fake/cmake"
chmod 755 "$fake"/*
# A copy of the scripts every user may read, in the layout check.sh expects.
mkdir -p "$work/tree/tests/harness"
cp "$source_dir/tests/setup.sh" "$source_dir/tests/check.sh" "$work/tree/tests/"
cp "$source_dir/tests/harness/lib.sh" "$work/tree/tests/harness/"
chmod -R a+rX "$work/tree"
calls=$work/calls.txt

# run_setup AS MISSING COMMAND...: runs COMMAND with the stand-ins, as root or
# as the unprivileged user (AS is root or user, as as_user), with
# CLANG_DEPENDS as it is set; sets status, output (standard output and error)
# and logged (the recorded calls).
run_setup() {
    local as=$1 missing=$2
    shift 2
    local prefix=()
    [ "$as" = root ] || prefix=(as_user)
    rm -f "$calls"
    touch "$calls"
    chmod 666 "$calls"
    output=$("${prefix[@]}" env PATH="$fake:$PATH" MISSING="$missing" CALLS="$calls" \
        CLANG_DEPENDS="${CLANG_DEPENDS:-}" "$@" 2>&1)
    status=$?
    logged=$(cat "$calls")
}

# has_line LINE: true when LINE is one whole line of the output.
has_line() { printf '%s\n' "$output" | grep -qxF -- "$1"; }

new_case "the stand-ins are the commands found"
for stand_in in dpkg-query apt-cache apt-get cmake; do
    found=$(PATH="$fake:$PATH" command -v "$stand_in")
    [ "$found" = "$fake/$stand_in" ] || fail "$stand_in is $found, not the stand-in"
done
end_case
if [ "$failed" -gt 0 ]; then
    # The real commands would install or build.
    summary
    exit 1
fi

new_case "a user, one package missing: the apt-get line and status 1"
run_setup user strace bash "$work/tree/tests/setup.sh"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1 (output: $output)"
has_line "apt-get install --no-install-recommends strace" || fail "no apt-get line in: $output"
[ -z "$logged" ] || fail "called: $logged"
end_case

new_case "a user, two packages missing: one line names both"
run_setup user "wine qemu-user" bash "$work/tree/tests/setup.sh"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1 (output: $output)"
has_line "apt-get install --no-install-recommends wine qemu-user" || fail "no apt-get line in: $output"
end_case

new_case "the clang runtime follows the compiler: clang 16's runtime is the one named"
CLANG_DEPENDS="clang-16 (>= 16~)" run_setup user "libclang-rt-16-dev" bash "$work/tree/tests/setup.sh"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1 (output: $output)"
has_line "apt-get install --no-install-recommends libclang-rt-16-dev" || fail "no apt-get line in: $output"
end_case

new_case "a user, clang missing: its runtime is named from the package lists"
run_setup user "clang libclang-rt-14-dev" bash "$work/tree/tests/setup.sh"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1 (output: $output)"
has_line "apt-get install --no-install-recommends clang libclang-rt-14-dev" || fail "no apt-get line in: $output"
end_case

new_case "a user, nothing missing: silent, status 0"
run_setup user "" bash "$work/tree/tests/setup.sh"
[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
[ -z "$output" ] || fail "printed: $output"
end_case

new_case "the check stops the tests before anything is built"
run_setup user libgtest-dev bash "$work/tree/tests/check.sh"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1 (output: $output)"
has_line "apt-get install --no-install-recommends libgtest-dev" || fail "no apt-get line in: $output"
[ -z "$logged" ] || fail "went on to: $logged"
end_case

new_case "root: only the missing packages are installed, after an update"
if [ "$(id -u)" -ne 0 ]; then
    skip "needs root"
else
    run_setup root "strace groff-base" bash "$work/tree/tests/setup.sh"
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0 (output: $output)"
    expected="apt-get update -qq
apt-get install -y -qq --no-install-recommends strace groff-base"
    [ "$logged" = "$expected" ] || fail "called '$logged', expected '$expected'"
fi
end_case

new_case "root with --check: checks, installs nothing"
if [ "$(id -u)" -ne 0 ]; then
    skip "needs root"
else
    run_setup root strace bash "$work/tree/tests/setup.sh" --check
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    has_line "apt-get install --no-install-recommends strace" || fail "no apt-get line in: $output"
    [ -z "$logged" ] || fail "called: $logged"
fi
end_case

summary
