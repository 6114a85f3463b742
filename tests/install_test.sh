#!/usr/bin/env bash
# Installs a build into staging folders, with --prefix and with DESTDIR: the
# program, the compressed manual page, the documents and the bash completion
# where the GNU layout has them, and the installed program at work.
#
# usage: install_test.sh BUILD_DIR
set -u
. "$(dirname "$0")/lib.sh"
build=$1
start_work install

# check_layout ROOT: the layout below ROOT, and the installed program at work.
check_layout() {
    local root=$1
    local file
    [ -x "$root/bin/dt3conv" ] || fail "no executable $root/bin/dt3conv"
    [ -x "$root/bin/dt3conv-batch" ] || fail "no executable $root/bin/dt3conv-batch"
    for file in share/man/man1/dt3conv.1.gz share/doc/dt3conv/README.md share/doc/dt3conv/LICENSE \
        share/doc/dt3conv/changelog.gz share/doc/dt3conv/copyright share/bash-completion/completions/dt3conv \
        share/man/man1/dt3conv-batch.1.gz share/bash-completion/completions/dt3conv-batch; do
        [ -f "$root/$file" ] || fail "no $file below $root"
    done
    gzip -t "$root/share/man/man1/dt3conv.1.gz" 2>/dev/null || fail "the installed manual page is not gzip'd"
    use_program --in-place "$root/bin/dt3conv"
    bytes "48 44 52 30 31 41 84 10" >sample.dt
    convert sample
    expect_success
    expect_file sample.dt3 "48 44 52 30 31 41 88 10"
    rm sample.dt3
    use_program --in-place "$root/bin/dt3conv-batch"
    convert sample.dt
    expect_success
    expect_file sample.dt3 "48 44 52 30 31 41 88 10"
}

new_case "install with --prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
check_layout "$work/prefix"
end_case

new_case "install with DESTDIR"
# The prefix below DESTDIR names a folder that must stay untouched.
outside=/opt/dt3conv-install-test-$$
DESTDIR="$work/destdir" cmake --install "$build" --prefix "$outside" >/dev/null ||
    fail "cmake --install failed"
check_layout "$work/destdir$outside"
if [ -e "$outside" ]; then
    rm -rf "$outside"
    fail "DESTDIR was ignored: installed into $outside"
fi
end_case

summary
