#!/usr/bin/env bash
# Installs a build into staging folders, with --prefix and with DESTDIR, and
# runs the installed program.
#
# usage: install_test.sh BUILD_DIR
set -u
build=$1
stage=$(mktemp -d "${TMPDIR:-/tmp}/dt3conv-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# check ROOT: the layout below ROOT, and the installed program at work.
check() {
    local root=$1
    [ -x "$root/bin/dt3conv" ] || fail "no executable $root/bin/dt3conv"
    [ -f "$root/share/man/man1/dt3conv.1" ] || fail "no manual page in $root/share/man/man1"
    printf 'HDR01\x41\x84\x10' >"$stage/sample.dt"
    rm -f "$stage/sample.dt3"
    "$root/bin/dt3conv" "$stage/sample" || fail "the installed program failed"
    [ "$(od -An -tx1 "$stage/sample.dt3" | tr -d ' \n')" = 4844523031418810 ] ||
        fail "the installed program wrote the wrong bytes"
}

cmake --install "$build" --prefix "$stage/prefix" >/dev/null || fail "install with --prefix failed"
check "$stage/prefix"
# The prefix below DESTDIR names a folder that must stay untouched.
outside=/opt/dt3conv-install-test-$$
DESTDIR="$stage/destdir" cmake --install "$build" --prefix "$outside" >/dev/null ||
    fail "install with DESTDIR failed"
check "$stage/destdir$outside"
if [ -e "$outside" ]; then
    rm -rf "$outside"
    fail "DESTDIR was ignored: installed into $outside"
fi

if [ "$failures" -eq 0 ]; then
    echo "1 passed, 0 failed"
else
    echo "0 passed, 1 failed"
    exit 1
fi
