#!/usr/bin/env bash
# The packages that a release build's `package` target makes
# (cmake/install.cmake), checked as their users meet them:
# - on Linux, the .deb: lintian finds no error and no warning; its fields,
#   files, compressed documents and stripped, hardened binary; as root,
#   installed with dpkg, the sample converted by /usr/bin/dt3conv, the manual
#   page found by man, then purged with nothing left;
# - the .tar.gz (Linux, and the aarch64 cross build): its files, and the
#   unpacked program converting the sample (and, from the cross build,
#   hardened as the .deb's is);
# - the Windows build's .zip: its files, and the unpacked dt3conv.exe
#   converting the sample under Wine.
# Every packaged binary carries the version as a string.
#
# usage: package_test.sh SOURCE_DIR BUILD_DIR [RUNNER...]
#
# RUNNER runs the build's programs (Wine, an emulator), as for the end-to-end
# tests.
set -u
. "$(dirname "$0")/lib.sh"
source_dir=$(realpath "$1")
build=$(realpath "$2")
shift 2
runner=("$@")
start_work packages

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# examples/demo.dt converted, by the format's table: 84 -> 88, A9 -> C1,
# 9F -> BB; the header, the operands and the plain bytes unchanged.
demo_dt3="44 45 4D 4F 31 48 65 6C 6C 6F 2C 20 01 02 74 6F 6B 65 6E 73 20 88 10 61 6E 64 20 C1 33 73 68 6F 72 74 20 BB FF 63 6F 64 65 73 21"
# What the build is for, and so its packages: a cross build of Linux names its
# machine in its emulator (qemu-aarch64).
machine=$(uname -m)
if [ -f "$build/dt3conv.exe" ]; then
    kind=windows
elif [ "${#runner[@]}" -gt 0 ]; then
    kind=cross
    machine=${runner[0]##*qemu-}
else
    kind=native
fi

# converts_sample PROGRAM: PROGRAM, through the runner, converts the sample in
# the case's folder, which the runner's user may write.
converts_sample() {
    cp "$source_dir/examples/demo.dt" .
    [ "$(id -u)" -ne 0 ] || chown -R "$unprivileged_id:$unprivileged_id" .
    rm -f demo.dt3
    use_program --in-place "$1" "${runner[@]}"
    # The batch converter takes the input's name, dt3conv its base name.
    case $1 in
    *dt3conv-batch*) convert demo.dt ;;
    *) convert demo ;;
    esac
    expect_success
    expect_file demo.dt3 "$demo_dt3"
}

# carries_version BINARY: `strings` finds "dt3conv VERSION" in BINARY.
carries_version() {
    strings -a "$1" | grep -qxF "dt3conv $version" || fail "strings finds no 'dt3conv $version' in $1"
}

# has_files LISTING PATH...: each PATH is a line of LISTING.
has_files() {
    local listing=$1 path
    shift
    for path in "$@"; do
        grep -qxF "$path" <<<"$listing" || fail "no $path in the package"
    done
}

# is_hardened PROGRAM: hardening-check says yes to each of its checks for the
# packaged PROGRAM, but the control-flow marking: Debian's C start files
# carry none, so no program linked with them can. Every object file of the
# program is checked for that marking instead.
is_hardened() {
    local report check unprobed objects object marking
    if ! command -v hardening-check >/dev/null; then
        fail "hardening-check (devscripts) is not installed: the hardening cannot be checked"
        return
    fi
    report=$(hardening-check --nocfprotection "$1" 2>&1)
    for check in "Position Independent Executable: yes" "Stack protected: yes" \
        "Fortify Source functions: yes" "Read-only relocations: yes" "Immediate binding: yes"; do
        grep -qF " $check" <<<"$report" || fail "hardening-check does not say '$check': $report"
    done
    # Probes are only needed, and so only found, in frames larger than a
    # page; where the program has none, the compile commands of its sources
    # must ask for them.
    if ! grep -qF ' Stack clash protection: yes' <<<"$report"; then
        grep -qF ' Stack clash protection: unknown, no -fstack-clash-protection instructions found' <<<"$report" ||
            fail "hardening-check finds stack clash protection missing: $report"
        unprobed=$(grep '"command":' "$build/compile_commands.json" | grep -E -- '-c [^ ]*(/src/[^ ]*|/version\.cpp)"' |
            grep -v -- '-fstack-clash-protection')
        [ -z "$unprobed" ] || fail "sources compiled without -fstack-clash-protection: $unprobed"
    fi
    case $machine in
    x86_64) marking="x86 feature: IBT, SHSTK" ;;
    aarch64) marking="AArch64 feature: BTI, PAC" ;;
    *) return ;;
    esac
    objects=$(find "$build/CMakeFiles/dt3conv.dir" "$build/CMakeFiles/convert.dir" \
        "$build/CMakeFiles/bytefile.dir" -name '*.o')
    [ -n "$objects" ] || fail "no object files of the program in $build"
    for object in $objects; do
        readelf -n "$object" | grep -qF "$marking" || fail "$object is not built with control-flow protection ($marking)"
    done
}

new_case "the package target makes the packages"
if ! cmake --build "$build" --target package >"$work/package.log" 2>&1; then
    fail "cmake --build $build --target package failed: $(tail -20 "$work/package.log")"
fi
case $kind in
native) expected=("$build/dt3conv_${version}_$(dpkg --print-architecture).deb"
    "$build/dt3conv-$version-linux-$machine.tar.gz") ;;
windows) expected=("$build/dt3conv-$version-windows-x86_64.zip") ;;
cross) expected=("$build/dt3conv-$version-linux-$machine.tar.gz") ;;
esac
for package in "${expected[@]}"; do
    [ -f "$package" ] || fail "no package $package"
    # The README's install commands name the packages of this version.
    grep -qF "${package##*/}" "$source_dir/README.md" || fail "README.md does not name ${package##*/}"
done
end_case

for package in "${expected[@]}"; do
    [ -f "$package" ] || continue
    case $package in
    *.deb)
        deb=$package
        new_case "lintian finds no error and no warning in the .deb"
        if ! command -v lintian >/dev/null; then
            fail "lintian is not installed: the .deb cannot be checked"
        else
            cp "$deb" "$work/"
            chmod 644 "$work/${deb##*/}"
            # lintian warns when it runs as root.
            findings=$(as_user env HOME="$work" lintian "$work/${deb##*/}" 2>&1)
            tags=$(grep -E '^[EW]: ' <<<"$findings")
            [ -z "$tags" ] || fail "lintian: $tags"
        fi
        end_case

        new_case "the .deb's fields: section, summary, description, computed dependencies"
        [ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "Section is '$(dpkg-deb -f "$deb" Section)', not utils"
        [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
        description=$(dpkg-deb -f "$deb" Description)
        [ "$(head -1 <<<"$description")" = "convert .dt token streams into the .dt3 encoding" ] ||
            fail "summary: $(head -1 <<<"$description")"
        [ "$(wc -l <<<"$description")" -ge 3 ] || fail "no extended description: $description"
        grep -q 'libc6 (>= ' <<<"$(dpkg-deb -f "$deb" Depends)" ||
            fail "Depends was not computed from the binary: '$(dpkg-deb -f "$deb" Depends)'"
        end_case

        new_case "the .deb's files: program, gzip'd page and changelog, copyright, README, LICENSE, completion"
        # Unpacked outside the cases' folders, for the cases that follow.
        root=$work/deb-root
        dpkg-deb -x "$deb" "$root"
        listing=$(cd "$root" && find . -type f | sort)
        has_files "$listing" ./usr/bin/dt3conv ./usr/share/man/man1/dt3conv.1.gz \
            ./usr/share/doc/dt3conv/copyright ./usr/share/doc/dt3conv/changelog.gz \
            ./usr/share/doc/dt3conv/README.md ./usr/share/doc/dt3conv/LICENSE \
            ./usr/share/bash-completion/completions/dt3conv ./usr/bin/dt3conv-batch \
            ./usr/share/man/man1/dt3conv-batch.1.gz ./usr/share/bash-completion/completions/dt3conv-batch
        for gz in "$root"/usr/share/man/man1/dt3conv.1.gz "$root"/usr/share/doc/dt3conv/changelog.gz; do
            [ -f "$gz" ] || continue
            # The gzip header: no time stamp (bytes 4-7), best compression (byte 8).
            [ "$(hex_at "$gz" 4 5)" = "00 00 00 00 02" ] ||
                fail "$gz is not compressed as gzip -9n: header '$(hex_at "$gz" 0 10)'"
        done
        gzip -dc "$root"/usr/share/doc/dt3conv/changelog.gz 2>/dev/null | head -1 | grep -q "^dt3conv ($version) " ||
            fail "the changelog's latest entry is not version $version"
        gzip -dc "$root"/usr/share/man/man1/dt3conv.1.gz 2>/dev/null | grep -q "^\.TH .*\"dt3conv $version\"" ||
            fail "the manual page's footer does not name dt3conv $version"
        grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
            "$root"/usr/share/doc/dt3conv/copyright || fail "the copyright file is not machine-readable"
        end_case

        new_case "the .deb's program is stripped, carries its version and is hardened"
        program=$root/usr/bin/dt3conv
        file -b "$program" | grep -q ', stripped' || fail "not stripped: $(file -b "$program")"
        carries_version "$program"
        is_hardened "$program"
        end_case

        new_case "as root: dpkg installs the .deb, /usr/bin/dt3conv converts, man finds the page, purge leaves nothing"
        if [ "$(id -u)" -ne 0 ]; then
            skip "needs root to install a package"
        elif dpkg-query -W -f='${Status}' dt3conv 2>/dev/null | grep -q ' installed$' || [ -e /usr/bin/dt3conv ]; then
            skip "dt3conv is installed on this machine already; it is not replaced"
        else
            # A minimal image's dpkg configuration may leave documentation out.
            if ! dpkg --path-include='/usr/share/man/*' --path-include='/usr/share/doc/*' \
                -i "$deb" >"$work/dpkg.log" 2>&1; then
                fail "dpkg -i failed: $(cat "$work/dpkg.log")"
            fi
            converts_sample /usr/bin/dt3conv
            converts_sample /usr/bin/dt3conv-batch
            page=$(man -w dt3conv 2>&1)
            [ "$page" = /usr/share/man/man1/dt3conv.1.gz ] || fail "man -w dt3conv: $page"
            dpkg --purge dt3conv >"$work/dpkg.log" 2>&1 || fail "dpkg --purge failed: $(cat "$work/dpkg.log")"
            status=$(dpkg-query -W -f='${Status}' dt3conv 2>/dev/null)
            [ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] ||
                fail "after the purge dpkg still knows dt3conv: $status"
            for path in $(cd "$root" && find . -mindepth 1 | sed 's/^\.//'); do
                # The folders that other packages share stay.
                [ -d "$path" ] && ! [[ $path == */dt3conv ]] && continue
                [ ! -e "$path" ] || fail "$path is left after the purge"
            done
        fi
        end_case
        ;;
    *.tar.gz)
        new_case "the .tar.gz holds the program, the page, README, LICENSE and the completion; the program converts"
        top=$(basename "$package" .tar.gz)
        listing=$(tar -tzf "$package" | sort)
        has_files "$listing" "$top/bin/dt3conv" "$top/share/man/man1/dt3conv.1.gz" \
            "$top/share/doc/dt3conv/README.md" "$top/share/doc/dt3conv/LICENSE" \
            "$top/share/bash-completion/completions/dt3conv" "$top/bin/dt3conv-batch" \
            "$top/share/man/man1/dt3conv-batch.1.gz" "$top/share/bash-completion/completions/dt3conv-batch"
        tar -xzf "$package"
        program=$PWD/$top/bin/dt3conv
        if [ -f "$program" ]; then
            file -b "$program" | grep -q ', stripped' || fail "not stripped: $(file -b "$program")"
            if [ "$machine" = aarch64 ]; then
                file -b "$program" | grep -q 'ARM aarch64' || fail "not an aarch64 program: $(file -b "$program")"
            fi
            # The .deb's binary is checked above; the cross build's is here.
            [ "$kind" != cross ] || is_hardened "$program"
            carries_version "$program"
            converts_sample "$program"
            converts_sample "$PWD/$top/bin/dt3conv-batch"
        fi
        end_case

        if [ "$kind" = native ]; then
            new_case "the README's command installs the .tar.gz into a prefix"
            command=$(sed -n '/^From the release archive/,/^```$/p' "$source_dir/README.md" |
                sed -n '/^```sh$/,/^```$/{/^```/d;p}')
            if [ -z "$command" ]; then
                fail "no command after 'From the release archive' in README.md"
            else
                # Into a folder of the work folder's in place of /usr/local.
                mkdir prefix
                command=${command//\/usr\/local/$PWD/prefix}
                (cd "$build" && bash -c "$command") >log.txt 2>&1 || fail "the command failed: $command: $(cat log.txt)"
                [ -f prefix/share/man/man1/dt3conv.1.gz ] || fail "no manual page in share/man/man1 below the prefix"
                if [ -x prefix/bin/dt3conv ]; then
                    converts_sample "$PWD/prefix/bin/dt3conv"
                else
                    fail "no program in bin/ below the prefix"
                fi
            fi
            end_case
        fi
        ;;
    *.zip)
        new_case "the .zip holds dt3conv.exe, dt3conv-batch.exe, README and LICENSE, and the program converts under Wine"
        top=$(basename "$package" .zip)
        listing=$(unzip -Z1 "$package" | sort)
        has_files "$listing" "$top/dt3conv.exe" "$top/dt3conv-batch.exe" "$top/README.md" "$top/LICENSE"
        unzip -q "$package"
        if [ -f "$top/dt3conv.exe" ]; then
            carries_version "$top/dt3conv.exe"
            converts_sample "$PWD/$top/dt3conv.exe"
            converts_sample "$PWD/$top/dt3conv-batch.exe"
        fi
        end_case
        ;;
    esac
done

summary
