#!/usr/bin/env bash
# The set-up of a fresh machine (tests/setup.sh), with a package query that
# reports chosen packages missing and stand-ins for apt-get and cmake that
# only record their calls: nothing is installed or built.
#
# usage: setup_test.sh SOURCE_DIR
set -u
source_dir=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
failures=0
fail() {
    echo "FAIL: $case_name: $*"
    failures=$((failures + 1))
}

# Stand-ins, first in PATH. dpkg-query reports every package installed but
# those named in MISSING; apt-get and cmake append their arguments to a log.
fake=$work/bin
mkdir "$fake"
cat >"$fake/dpkg-query" <<'EOF'
#!/bin/sh
for package; do :; done
for missing in $MISSING; do
    if [ "$package" = "$missing" ]; then
        echo "dpkg-query: no packages found matching $package" >&2
        exit 1
    fi
done
printf 'install ok installed'
EOF
printf '#!/bin/sh\necho "apt-get $*" >>"$CALLS"\n' >"$fake/apt-get"
printf '#!/bin/sh\necho "cmake $*" >>"$CALLS"\nexit 1\n' >"$fake/cmake"
chmod 755 "$fake"/*
if [ "$(PATH="$fake:$PATH" command -v apt-get)" != "$fake/apt-get" ]; then
    echo "FAIL: the stand-in for apt-get is not the one found"
    exit 1
fi
# A copy of the scripts every user may read, in the layout check.sh expects.
mkdir "$work/tree" "$work/tree/tests"
cp "$source_dir/tests/setup.sh" "$source_dir/tests/check.sh" "$source_dir/tests/lib.sh" "$work/tree/tests/"
chmod -R a+rX "$work/tree"
calls=$work/calls.txt

# run_setup AS MISSING COMMAND...: runs COMMAND with the stand-ins, as root or
# as an unprivileged user (AS is root or user); sets status, output (standard
# output and error) and logged (the recorded calls).
run_setup() {
    local as=$1 missing=$2
    shift 2
    local prefix=()
    if [ "$as" = user ] && [ "$(id -u)" -eq 0 ]; then
        prefix=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    rm -f "$calls"
    touch "$calls"
    chmod 666 "$calls"
    output=$(cd "$work" && "${prefix[@]}" env PATH="$fake:$PATH" MISSING="$missing" CALLS="$calls" \
        "$@" 2>&1)
    status=$?
    logged=$(cat "$calls")
}

# has_line LINE: true when LINE is one whole line of the output.
has_line() { printf '%s\n' "$output" | grep -qxF -- "$1"; }

case_name="a user, one package missing: the apt-get line and status 1"
run_setup user strace bash "$work/tree/tests/setup.sh"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1 (output: $output)"
has_line "apt-get install --no-install-recommends strace" || fail "no apt-get line in: $output"
[ -z "$logged" ] || fail "called: $logged"

case_name="a user, two packages missing: one line names both"
run_setup user "wine qemu-user" bash "$work/tree/tests/setup.sh"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1 (output: $output)"
has_line "apt-get install --no-install-recommends wine qemu-user" || fail "no apt-get line in: $output"

case_name="a user, nothing missing: silent, status 0"
run_setup user "" bash "$work/tree/tests/setup.sh"
[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
[ -z "$output" ] || fail "printed: $output"

case_name="the check stops the tests before anything is built"
run_setup user libgtest-dev bash "$work/tree/tests/check.sh"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1 (output: $output)"
has_line "apt-get install --no-install-recommends libgtest-dev" || fail "no apt-get line in: $output"
[ -z "$logged" ] || fail "went on to: $logged"

if [ "$(id -u)" -eq 0 ]; then
    case_name="root: only the missing packages are installed, after an update"
    run_setup root "strace groff-base" bash "$work/tree/tests/setup.sh"
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0 (output: $output)"
    expected="apt-get update -qq
apt-get install -y -qq --no-install-recommends strace groff-base"
    [ "$logged" = "$expected" ] || fail "called '$logged', expected '$expected'"

    case_name="root with --check: checks, installs nothing"
    run_setup root strace bash "$work/tree/tests/setup.sh" --check
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    has_line "apt-get install --no-install-recommends strace" || fail "no apt-get line in: $output"
    [ -z "$logged" ] || fail "called: $logged"
else
    echo "SKIP: root: installing, and --check as root: need root"
fi

if [ "$failures" -eq 0 ]; then
    echo "set-up: all cases passed"
fi
[ "$failures" -eq 0 ]
