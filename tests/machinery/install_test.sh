#!/usr/bin/env bash
# Installs a build into staging folders, with --prefix and with DESTDIR: the
# programs, the compressed manual pages, the documents and the completions,
# the library, its header, CMake package and pkg-config file where the GNU
# layout has them, and the installed programs at work; then the
# uninstall target removes what was installed and the folders the install
# made, and nothing else.
#
# usage: install_test.sh BUILD_DIR
set -u
. "$(dirname "$0")/../harness/lib.sh"
build=$1
source_dir=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
start_work install
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
libdir=$(cache_value "$build" CMAKE_INSTALL_LIBDIR)

# check_layout ROOT: the layout below ROOT, and the installed program at work.
check_layout() {
    local root=$1
    local file
    [ -x "$root/bin/dt3conv" ] || fail "no executable $root/bin/dt3conv"
    [ -x "$root/bin/dt3conv-batch" ] || fail "no executable $root/bin/dt3conv-batch"
    for file in share/man/man1/dt3conv.1.gz share/doc/dt3conv/README.md.gz \
        share/doc/dt3conv/changelog.gz share/doc/dt3conv/copyright share/bash-completion/completions/dt3conv \
        share/zsh/vendor-completions/_dt3conv share/fish/vendor_completions.d/dt3conv.fish \
        share/man/man1/dt3conv-batch.1.gz share/bash-completion/completions/dt3conv-batch \
        share/zsh/vendor-completions/_dt3conv-batch share/fish/vendor_completions.d/dt3conv-batch.fish; do
        [ -f "$root/$file" ] || fail "no $file below $root"
    done
    # The guides of doc/ beside README, compressed as it is.
    for file in "$source_dir"/doc/*.md; do
        gzip -t "$root/share/doc/dt3conv/${file##*/}.gz" 2>/dev/null ||
            fail "no gzip'd ${file##*/} in share/doc/dt3conv below $root"
    done
    for file in include/dt3conv.h "$libdir/libdt3conv.a" "$libdir/libdt3conv.so.$version" \
        "$libdir/cmake/dt3conv/dt3conv-config.cmake" "$libdir/cmake/dt3conv/dt3conv-config-version.cmake" \
        "$libdir/cmake/dt3conv/dt3conv-shared-targets.cmake" "$libdir/cmake/dt3conv/dt3conv-static-targets.cmake" \
        "$libdir/pkgconfig/dt3conv.pc"; do
        [ -f "$root/$file" ] || fail "no $file below $root"
    done
    [ "$(readlink "$root/$libdir/libdt3conv.so")" = "libdt3conv.so.${version%%.*}" ] ||
        fail "no link $libdir/libdt3conv.so to libdt3conv.so.${version%%.*} below $root"
    # Only the .deb packages have documents of their own.
    [ ! -e "$root/share/doc/libdt3conv-dev" ] || fail "the development package's documents are installed below $root"
    [ -x "$root/share/doc/dt3conv/examples/slurm/convert-array.sh" ] ||
        fail "no executable share/doc/dt3conv/examples/slurm/convert-array.sh below $root"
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

# tree ROOT: every path below ROOT with its type, mode and owner, sorted.
tree() { (cd "$1" && find . -mindepth 1 -printf '%p %y %m %u:%g\n' | sort); }

# expect_prefix_as BEFORE: fails unless the prefix holds again what it held
# before the install (BEFORE, as tree lists it).
expect_prefix_as() {
    local after
    after=$(tree "$work/prefix")
    [ "$after" = "$1" ] || fail "after uninstall the prefix holds
$after
but held before the install
$1"
}

new_case "install with --prefix, then the uninstall target leaves the prefix as it was"
# Folders of the prefix that exist already, one of them empty, one holding a
# file of another program: they stay, and so does the file.
mkdir -p "$work/prefix/bin" "$work/prefix/share/man"
echo other >"$work/prefix/bin/other"
chmod 2775 "$work/prefix/share/man"
before=$(tree "$work/prefix")
cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
check_layout "$work/prefix"
cmake --build "$build" --target uninstall >"$work/log.txt" 2>&1 || fail "uninstall failed: $(cat "$work/log.txt")"
expect_prefix_as "$before"
end_case

new_case "the packages made between an install and the uninstall target change nothing of it"
before=$(tree "$work/prefix")
cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
cmake --build "$build" --target package >"$work/log.txt" 2>&1 || fail "the package target failed: $(cat "$work/log.txt")"
cmake --build "$build" --target uninstall >"$work/log.txt" 2>&1 || fail "uninstall failed: $(cat "$work/log.txt")"
expect_prefix_as "$before"
end_case

new_case "the uninstall target without an install fails and says why"
if cmake --build "$build" --target uninstall >"$work/log.txt" 2>&1; then
    fail "uninstall succeeded with nothing installed"
fi
grep -q 'no installed_files.txt' "$work/log.txt" || fail "uninstall does not say why: $(cat "$work/log.txt")"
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
cmake --build "$build" --target uninstall >"$work/log.txt" 2>&1 || fail "uninstall failed: $(cat "$work/log.txt")"
left=$(find "$work/destdir" 2>/dev/null)
[ -z "$left" ] || fail "after uninstall DESTDIR holds $left"
end_case

summary
