#!/usr/bin/env bash
# The packages that a release build's `package` target makes
# (cmake/install.cmake), checked as their users meet them:
# - on Linux, the .deb: lintian finds no error and no warning; its fields,
#   files, compressed documents and stripped, hardened binary; as root,
#   installed with dpkg, the sample converted by /usr/bin/dt3conv, its manual
#   page formatted by man, the install guide's version command answering, then
#   purged with nothing left; made without dpkg-shlibdeps, the same
#   dependency;
# - the .tar.gz (Linux, and the aarch64 cross build): its files, and the
#   unpacked program converting the sample (and, from the cross build,
#   hardened as the .deb's is); the install guide's commands that install it into a
#   prefix whose folders have their own owner, mode and time, which stay, and
#   remove it again;
# - SHA256SUMS beside the packages, which checks them all;
# - the Windows build's .zip: its files, and the unpacked dt3conv.exe
#   converting the sample under Wine.
# Every packaged binary carries the version as a string.
#
# usage: package_test.sh SOURCE_DIR BUILD_DIR [RUNNER...]
#
# RUNNER runs the build's programs (Wine, an emulator), as for the end-to-end
# tests.
set -u
. "$(dirname "$0")/../harness/lib.sh"
source_dir=$(realpath "$1")
# The guide whose commands make, install and remove the packages.
guide=$source_dir/doc/install.md
# The documents installed beside README: the guides of doc/, which are
# installed compressed on POSIX systems.
guides=() compressed_guides=()
for file in "$source_dir"/doc/*.md; do guides+=("${file##*/}") compressed_guides+=("${file##*/}.gz"); done

build=$(realpath "$2")
shift 2
runner=("$@")
start_work packages

version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
major=${version%%.*}
# The libraries' folder below the prefix: lib/ARCH (multiarch) where the
# build makes .deb packages, else lib.
libdir=$(cache_value "$build" CMAKE_INSTALL_LIBDIR)
multiarch=${libdir#lib/}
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

# carries_version BINARY: the guide's grep for the version, run on BINARY,
# finds exactly "dt3conv VERSION".
carries_version() {
    local command found
    command=$(doc_block "$guide" version)
    [ -n "$command" ] || fail "no command after the marker version in $guide"
    command=${command//\$(command -v dt3conv)/$1}
    found=$(bash -c "$command" 2>&1)
    [ "$found" = "dt3conv $version" ] || fail "the guide's version command on $1 finds '$found'"
}

# has_files LISTING PATH...: each PATH is a line of LISTING.
has_files() {
    local listing=$1 path
    shift
    for path in "$@"; do
        grep -qxF "$path" <<<"$listing" || fail "no $path in the package"
    done
}

# is_hardened BINARY: hardening-check says yes to each of its checks for the
# packaged program or shared library BINARY (a library is not an
# executable), but the control-flow marking: Debian's C start files carry
# none, so no binary linked with them can. Every object file of the programs
# and the library is checked for that marking instead.
is_hardened() {
    local report check unprobed objects object marking position=yes
    if ! command -v hardening-check >/dev/null; then
        fail "hardening-check (devscripts) is not installed: the hardening cannot be checked"
        return
    fi
    case $1 in *.so.*) position="no, regular shared library (ignored)" ;; esac
    report=$(hardening-check --nocfprotection "$1" 2>&1)
    for check in "Position Independent Executable: $position" "Stack protected: yes" \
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
    # The guide quotes the lines of the report that are not yes, for the
    # build machine's package of the programs.
    if [ "$kind" = native ] && [ "$position" = yes ]; then
        quoted=$(doc_block "$guide" hardening-check-report)
        report=$(hardening-check "$1" 2>&1 | grep -v ': yes')
        [ "$quoted" = "$(grep -v ':$' <<<"$report")" ] ||
            fail "$guide quotes hardening-check as '$quoted'; it prints '$report'"
    fi
    case $machine in
    x86_64) marking="x86 feature: IBT, SHSTK" ;;
    aarch64) marking="AArch64 feature: BTI, PAC" ;;
    *) return ;;
    esac
    objects=$(find "$build/CMakeFiles/dt3conv.dir" "$build/CMakeFiles/convert.dir" \
        "$build/CMakeFiles/dt3conv_objects.dir" "$build/CMakeFiles/dt3conv_static.dir" \
        "$build/CMakeFiles/dt3conv_shared.dir" -name '*.o')
    [ -n "$objects" ] || fail "no object files of the programs and the library in $build"
    for object in $objects; do
        readelf -n "$object" | grep -qF "$marking" || fail "$object is not built with control-flow protection ($marking)"
    done
}

new_case "the package target makes the packages"
if ! cmake --build "$build" --target package >"$work/package.log" 2>&1; then
    fail "cmake --build $build --target package failed: $(tail -20 "$work/package.log")"
fi
case $kind in
native)
    runtime_deb=$build/libdt3conv${major}_${version}_$(dpkg --print-architecture).deb
    dev_deb=$build/libdt3conv-dev_${version}_$(dpkg --print-architecture).deb
    expected=("$build/dt3conv_${version}_$(dpkg --print-architecture).deb" "$runtime_deb" "$dev_deb"
        "$build/dt3conv-$version-linux-$machine.tar.gz")
    ;;
windows) expected=("$build/dt3conv-$version-windows-x86_64.zip") ;;
cross) expected=("$build/dt3conv-$version-linux-$machine.tar.gz") ;;
esac
for package in "${expected[@]}"; do
    [ -f "$package" ] || fail "no package $package"
    # The guide's install commands name the packages of this version.
    grep -qF "${package##*/}" "$guide" || fail "$guide does not name ${package##*/}"
done
end_case

# Read from the top, the guide makes the .deb before it installs it.
if [ "$kind" = native ] && new_case "the install guide says how to make the .deb before how to install it"; then
    make_line=$(grep -nxF '<!-- test: make-packages -->' "$guide" | cut -d: -f1)
    install_line=$(grep -nxF '<!-- test: install-deb -->' "$guide" | cut -d: -f1)
    if [ -z "$make_line" ] || [ -z "$install_line" ]; then
        fail "no blocks after the markers make-packages and install-deb in $guide"
    elif [ "$make_line" -gt "$install_line" ]; then
        fail "$guide installs the .deb (line $install_line) before it makes it (line $make_line)"
    fi
    grep -q -- '--target package' <<<"$(doc_block "$guide" make-packages)" ||
        fail "the block after make-packages does not make the packages"
    grep -qF "${expected[0]##*/}" <<<"$(doc_block "$guide" install-deb)" ||
        fail "the block after install-deb does not install ${expected[0]##*/}"
    end_case
fi

new_case "SHA256SUMS beside the packages lists and checks each of them"
if [ ! -f "$build/SHA256SUMS" ]; then
    fail "no SHA256SUMS in $build"
else
    listed=$(awk '{ print $2 }' "$build/SHA256SUMS" | LC_ALL=C sort)
    names=$(for package in "${expected[@]}"; do echo "${package##*/}"; done | LC_ALL=C sort)
    [ "$listed" = "$names" ] || fail "SHA256SUMS lists '$listed', not the packages '$names'"
    (cd "$build" && sha256sum --quiet -c SHA256SUMS) >log.txt 2>&1 || fail "sha256sum -c SHA256SUMS: $(cat log.txt)"
fi
end_case

for package in "${expected[@]}"; do
    [ -f "$package" ] || continue
    case $package in
    */dt3conv_*.deb)
        # The three .deb packages together: the programs' (deb), the
        # runtime's and the development package.
        deb=$package
        debs=("$deb" "$runtime_deb" "$dev_deb")
        new_case "lintian finds no error, warning or information tag in the .deb packages"
        if ! command -v lintian >/dev/null; then
            fail "lintian is not installed: the .deb packages cannot be checked"
        else
            mkdir -p "$work/lintian"
            cp "${debs[@]}" "$work/lintian/"
            chmod 644 "$work"/lintian/*.deb
            # lintian warns when it runs as root.
            findings=$(as_user env HOME="$work" lintian -I "$work"/lintian/*.deb 2>&1)
            tags=$(grep -E '^[EWI]: ' <<<"$findings")
            [ -z "$tags" ] || fail "lintian: $tags"
        fi
        end_case

        new_case "the .deb packages' fields: section, summary, description, computed dependencies"
        # Each row: the package, its section, its summary and the start of
        # its dependencies.
        while IFS='|' read -r name section summary depends; do
            file=$build/${name}_${version}_$(dpkg --print-architecture).deb
            [ "$(dpkg-deb -f "$file" Package)" = "$name" ] || fail "$file is not the package $name"
            [ "$(dpkg-deb -f "$file" Section)" = "$section" ] || fail "$name: Section is '$(dpkg-deb -f "$file" Section)', not $section"
            [ "$(dpkg-deb -f "$file" Version)" = "$version" ] || fail "$name: Version is not $version"
            description=$(dpkg-deb -f "$file" Description)
            [ "$(head -1 <<<"$description")" = "$summary" ] || fail "$name: summary: $(head -1 <<<"$description")"
            [ "$(wc -l <<<"$description")" -ge 3 ] || fail "$name: no extended description: $description"
            [[ $(dpkg-deb -f "$file" Depends) == "$depends"* ]] ||
                fail "$name: Depends is '$(dpkg-deb -f "$file" Depends)', not '$depends...'"
        done <<CASES
dt3conv|utils|convert .dt token streams into the .dt3 encoding|libc6 (>= 
libdt3conv1|libs|library converting .dt token streams into the .dt3 encoding|libc6 (>= 
libdt3conv-dev|libdevel|library converting .dt token streams into the .dt3 encoding - development|libdt3conv1 (= $version)
CASES
        for program in dt3conv dt3conv-batch; do
            grep -q "[[:space:]]$program " <<<"$(dpkg-deb -f "$deb" Description)" ||
                fail "the description does not name $program: $(dpkg-deb -f "$deb" Description)"
        done
        end_case

        new_case "without dpkg-shlibdeps the package target says so and makes the .deb packages with the same dependencies"
        copy_sources "$source_dir" src
        if ! cmake -S src -B nodeps -DBUILD_TESTING=OFF -DDT3CONV_DPKG_SHLIBDEPS=OFF >configure.log 2>&1; then
            fail "configuring failed: $(tail -5 configure.log)"
        else
            grep -q 'No dpkg-shlibdeps (apt-get install dpkg-dev)' configure.log ||
                fail "configuring does not name dpkg-dev: $(cat configure.log)"
            if ! cmake --build nodeps -j "$(nproc)" --target package >build.log 2>&1; then
                fail "the package target failed: $(tail -10 build.log)"
            else
                for file in "$deb" "$runtime_deb"; do
                    nodeps_deb=nodeps/${file##*/}
                    if [ ! -f "$nodeps_deb" ]; then
                        fail "no $nodeps_deb"
                    elif [ "$(dpkg-deb -f "$nodeps_deb" Depends)" != "$(dpkg-deb -f "$file" Depends)" ]; then
                        fail "${file##*/}: Depends is '$(dpkg-deb -f "$nodeps_deb" Depends)', dpkg-shlibdeps gives '$(dpkg-deb -f "$file" Depends)'"
                    fi
                done
            fi
        fi
        end_case

        new_case "the .deb's files: program, gzip'd page, changelog, README and guides, copyright, completions, Slurm example"
        # Unpacked outside the cases' folders, for the cases that follow.
        root=$work/deb-root
        dpkg-deb -x "$deb" "$root"
        listing=$(cd "$root" && find . -type f | sort)
        has_files "$listing" ./usr/bin/dt3conv ./usr/share/man/man1/dt3conv.1.gz \
            ./usr/share/doc/dt3conv/copyright ./usr/share/doc/dt3conv/changelog.gz \
            ./usr/share/doc/dt3conv/README.md.gz ./usr/share/bash-completion/completions/dt3conv \
            ./usr/share/zsh/vendor-completions/_dt3conv ./usr/share/fish/vendor_completions.d/dt3conv.fish \
            ./usr/bin/dt3conv-batch ./usr/share/man/man1/dt3conv-batch.1.gz \
            ./usr/share/bash-completion/completions/dt3conv-batch \
            ./usr/share/doc/dt3conv/examples/slurm/convert-array.sh "${compressed_guides[@]/#/./usr/share/doc/dt3conv/}"
        for gz in "$root"/usr/share/man/man1/dt3conv.1.gz "$root"/usr/share/doc/dt3conv/changelog.gz \
            "$root"/usr/share/doc/dt3conv/README.md.gz "${compressed_guides[@]/#/$root/usr/share/doc/dt3conv/}"; do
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

        new_case "the runtime package: the library and its SONAME link, its documents, symbols, shlibs and the ldconfig trigger"
        runtime_root=$work/runtime-root
        dpkg-deb -x "$runtime_deb" "$runtime_root"
        listing=$(cd "$runtime_root" && find . \( -type f -o -type l \) | sort)
        [ "$listing" = "$(printf '%s\n' "./usr/lib/$multiarch/libdt3conv.so.$major" "./usr/lib/$multiarch/libdt3conv.so.$version" \
            ./usr/share/doc/libdt3conv1/changelog.gz ./usr/share/doc/libdt3conv1/copyright | sort)" ] ||
            fail "the package holds $listing"
        [ "$(readlink "$runtime_root/usr/lib/$multiarch/libdt3conv.so.$major")" = "libdt3conv.so.$version" ] ||
            fail "libdt3conv.so.$major does not link to libdt3conv.so.$version"
        # No maintainer script: the trigger does what an ldconfig call in
        # them would.
        control=$(dpkg-deb --ctrl-tarfile "$runtime_deb" | tar -t | sed 's|^\./||' | grep . | sort | tr '\n' ' ')
        [ "$control" = "control md5sums shlibs symbols triggers " ] || fail "the control files are $control"
        [ "$(dpkg-deb -I "$runtime_deb" triggers)" = "activate-noawait ldconfig" ] ||
            fail "triggers: $(dpkg-deb -I "$runtime_deb" triggers)"
        [ "$(dpkg-deb -I "$runtime_deb" shlibs)" = "libdt3conv $major libdt3conv1 (>= $version)" ] ||
            fail "shlibs: $(dpkg-deb -I "$runtime_deb" shlibs)"
        # lintian holds the symbols file to the library's symbols, both ways.
        dpkg-deb -I "$runtime_deb" symbols | head -1 | grep -qxF "libdt3conv.so.$major libdt3conv1 #MINVER#" ||
            fail "symbols: $(dpkg-deb -I "$runtime_deb" symbols | head -3)"
        end_case

        new_case "the development package: header, static library, link, CMake package, pkg-config file, manual pages"
        dev_root=$work/dev-root
        dpkg-deb -x "$dev_deb" "$dev_root"
        listing=$(cd "$dev_root" && find . \( -type f -o -type l \) | sort)
        has_files "$listing" ./usr/include/dt3conv.h "./usr/lib/$multiarch/libdt3conv.a" "./usr/lib/$multiarch/libdt3conv.so" \
            "./usr/lib/$multiarch/cmake/dt3conv/dt3conv-config.cmake" \
            "./usr/lib/$multiarch/cmake/dt3conv/dt3conv-config-version.cmake" \
            "./usr/lib/$multiarch/cmake/dt3conv/dt3conv-shared-targets.cmake" \
            "./usr/lib/$multiarch/cmake/dt3conv/dt3conv-static-targets.cmake" \
            "./usr/lib/$multiarch/pkgconfig/dt3conv.pc" ./usr/share/doc/libdt3conv-dev/copyright \
            ./usr/share/doc/libdt3conv-dev/changelog.gz
        for page in "$source_dir"/doc/*.3; do
            [ -f "$page" ] || continue
            has_files "$listing" "./usr/share/man/man3/${page##*/}.gz"
        done
        [ "$(readlink "$dev_root/usr/lib/$multiarch/libdt3conv.so")" = "libdt3conv.so.$major" ] ||
            fail "libdt3conv.so does not link to libdt3conv.so.$major"
        # Below /usr the pkg-config file names /usr, which pkg-config
        # leaves out of its flags.
        grep -qx 'prefix=/usr' "$dev_root/usr/lib/$multiarch/pkgconfig/dt3conv.pc" ||
            fail "the pkg-config file's prefix: $(head -1 "$dev_root/usr/lib/$multiarch/pkgconfig/dt3conv.pc")"
        end_case

        new_case "the .deb's program and library are stripped and hardened; the program carries its version"
        for binary in "$root/usr/bin/dt3conv" "$runtime_root/usr/lib/$multiarch/libdt3conv.so.$version"; do
            file -b "$binary" | grep -q ', stripped' || fail "not stripped: $(file -b "$binary")"
            is_hardened "$binary"
        done
        carries_version "$root/usr/bin/dt3conv"
        end_case

        new_case "as root: dpkg installs the .deb packages, the programs convert, programs and the README's example build against the library, purge leaves nothing"
        names=(dt3conv libdt3conv1 libdt3conv-dev)
        # Another suite on this machine may be installing them too: one at a
        # time, from the look below to the purge (a lock on dpkg's own
        # folder, which no other program takes).
        [ "$(id -u)" -ne 0 ] || { exec {dpkg_folder}</var/lib/dpkg && flock "$dpkg_folder"; }
        if [ "$(id -u)" -ne 0 ]; then
            skip "needs root to install a package"
        elif dpkg-query -W -f='${Status}\n' "${names[@]}" 2>/dev/null | grep -q ' installed$' || [ -e /usr/bin/dt3conv ]; then
            skip "dt3conv or its library is installed on this machine already; it is not replaced"
        else
            # A minimal image's dpkg configuration may leave documentation out.
            if ! dpkg --path-include='/usr/share/man/*' --path-include='/usr/share/doc/*' \
                -i "${debs[@]}" >"$work/dpkg.log" 2>&1; then
                fail "dpkg -i failed: $(cat "$work/dpkg.log")"
            fi
            converts_sample /usr/bin/dt3conv
            carries_version /usr/bin/dt3conv
            converts_sample /usr/bin/dt3conv-batch
            # Each shell finds the installed completion where it looks.
            if command -v zsh >/dev/null; then
                found=$(zsh -fc 'print -l $^fpath/_dt3conv(N)')
                [ "$found" = /usr/share/zsh/vendor-completions/_dt3conv ] ||
                    fail "zsh finds '$found' on its fpath, not the package's _dt3conv"
            fi
            if command -v fish >/dev/null; then
                touch sample.dt
                found=$(HOME=$PWD XDG_CONFIG_HOME=$PWD fish -c 'complete -C"dt3conv sam"' 2>&1 | cut -f1)
                [ "$found" = sample ] || fail "fish completes 'dt3conv sam' to '$found', not sample"
            fi
            # The trigger has updated the loader's cache.
            ldconfig -p | grep -qF "libdt3conv.so.$major (" || fail "the loader's cache does not list libdt3conv.so.$major"
            # Programs built against the installed packages, as their users
            # build them, run with the library from the loader's cache.
            mkdir consumers && cd consumers || exit 1
            build_consumer "$PWD/shared" && expect_consumer "$consumer" shared "$version"
            build_consumer "$PWD/static" -DDT3CONV_COMPONENTS=static && expect_consumer "$consumer" static "$version"
            # shellcheck disable=SC2046 # the flags are words
            if cc -o by-pkg-config "$lib_dir/consumer/consumer.c" $(pkg-config --cflags --libs dt3conv) >log.txt 2>&1 &&
                cc -static -o by-pkg-config-static "$lib_dir/consumer/consumer.c" $(pkg-config --static --cflags --libs dt3conv) >>log.txt 2>&1; then
                expect_consumer "$PWD/by-pkg-config" shared "$version"
                expect_consumer "$PWD/by-pkg-config-static" static "$version"
            else
                fail "consumer.c with pkg-config's flags did not build: $(cat log.txt)"
            fi
            # The README's example, built as printed.
            doc_block "$source_dir/README.md" "library example" >convert.c
            command=$(doc_block "$source_dir/README.md" "library example build")
            if ! bash -c "$command" >log.txt 2>&1; then
                fail "the README's command failed: $command: $(cat log.txt)"
            elif ! ./convert "$source_dir/examples/demo.dt" demo.dt3 2>log.txt; then
                fail "the README's example failed: $(cat log.txt)"
            else
                expect_file demo.dt3 "$demo_dt3"
            fi
            cd .. || exit 1
            # The packages' own pages, whatever other install's page man
            # would find first: here, that of the archive unpacked into a
            # prefix whose bin/ comes first in PATH.
            other=$work/other-install
            mkdir -p "$other"
            tar -xzf "$build/dt3conv-$version-linux-$machine.tar.gz" -C "$other" --strip-components=1
            pages=$(PATH=$other/bin:$PATH dpkg -L dt3conv libdt3conv-dev | grep '/man[13]/.*\.gz$')
            wanted=(/usr/share/man/man1/dt3conv.1.gz)
            for page in "$source_dir"/doc/*.3; do
                [ ! -f "$page" ] || wanted+=("/usr/share/man/man3/${page##*/}.gz")
            done
            for page in "${wanted[@]}"; do
                if ! grep -qxF "$page" <<<"$pages"; then
                    fail "dpkg -L lists no manual page $page: $pages"
                elif ! PATH=$other/bin:$PATH man -l "$page" 2>&1 | grep -q "dt3conv $version"; then
                    fail "man -l $page does not show a page of dt3conv $version: $(man -l "$page" 2>&1 | head -5)"
                fi
            done
            dpkg --purge "${names[@]}" >"$work/dpkg.log" 2>&1 || fail "dpkg --purge failed: $(cat "$work/dpkg.log")"
            for name in "${names[@]}"; do
                status=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null)
                [ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] ||
                    fail "after the purge dpkg still knows $name: $status"
            done
            ! ldconfig -p | grep -qF "libdt3conv.so.$major (" || fail "after the purge the loader's cache lists libdt3conv.so.$major"
            for path in $(for tree in "$root" "$runtime_root" "$dev_root"; do (cd "$tree" && find . -mindepth 1); done | sed 's/^\.//'); do
                # The folders that other packages share stay.
                [ -d "$path" ] && ! [[ $path == */dt3conv || $path == */libdt3conv* ]] && continue
                [ ! -e "$path" ] || fail "$path is left after the purge"
            done
        fi
        [ -z "${dpkg_folder:-}" ] || exec {dpkg_folder}<&-
        end_case
        ;;
    *.deb) ;;
    *.tar.gz)
        new_case "the .tar.gz holds the programs, their pages and documents, the completions and the library with what builds against it; the program converts"
        top=$(basename "$package" .tar.gz)
        listing=$(tar -tzf "$package" | sort)
        has_files "$listing" "$top/bin/dt3conv" "$top/share/man/man1/dt3conv.1.gz" \
            "$top/share/doc/dt3conv/README.md.gz" "$top/share/doc/dt3conv/copyright" \
            "$top/share/bash-completion/completions/dt3conv" "$top/share/zsh/vendor-completions/_dt3conv" \
            "$top/share/fish/vendor_completions.d/dt3conv.fish" "$top/bin/dt3conv-batch" \
            "$top/share/man/man1/dt3conv-batch.1.gz" "$top/share/bash-completion/completions/dt3conv-batch" \
            "$top/include/dt3conv.h" "$top/$libdir/libdt3conv.so.$version" "$top/$libdir/libdt3conv.so.$major" \
            "$top/$libdir/libdt3conv.so" "$top/$libdir/libdt3conv.a" "$top/$libdir/cmake/dt3conv/dt3conv-config.cmake" \
            "$top/$libdir/pkgconfig/dt3conv.pc" "${compressed_guides[@]/#/$top/share/doc/dt3conv/}"
        # The .deb packages' own documents are theirs alone.
        ! grep -q "^$top/share/doc/libdt3conv" <<<"$listing" || fail "the .deb packages' documents are in the archive"
        tar -xzf "$package"
        program=$PWD/$top/bin/dt3conv
        if [ -f "$program" ]; then
            for binary in "$program" "$PWD/$top/$libdir/libdt3conv.so.$version"; do
                file -b "$binary" | grep -q ', stripped' || fail "not stripped: $(file -b "$binary")"
                if [ "$machine" = aarch64 ]; then
                    file -b "$binary" | grep -q 'ARM aarch64' || fail "not an aarch64 binary: $(file -b "$binary")"
                fi
                # The .deb's binaries are checked above; the cross build's
                # are here.
                [ "$kind" != cross ] || is_hardened "$binary"
            done
            carries_version "$program"
            converts_sample "$program"
            converts_sample "$PWD/$top/bin/dt3conv-batch"
        fi
        end_case

        if [ "$kind" = native ]; then
            new_case "the guide's commands install the .tar.gz into a prefix, keeping its folders as they are, and remove it"
            install_command=$(doc_block "$guide" install-archive)
            remove_command=$(doc_block "$guide" remove-archive)
            if [ -z "$install_command" ] || [ -z "$remove_command" ]; then
                fail "no commands after the markers install-archive and remove-archive in $guide"
            else
                # Into a folder of the work folder's in place of /usr/local,
                # whose folders, but the package's own, exist already with an
                # owner, a mode and a time of their own.
                prefix=$PWD/prefix
                for folder in bin include lib "$libdir" "$libdir/cmake" "$libdir/pkgconfig" share share/man \
                    share/man/man1 share/man/man3 share/doc share/bash-completion share/bash-completion/completions \
                    share/zsh share/zsh/vendor-completions share/fish share/fish/vendor_completions.d; do
                    mkdir -p "prefix/$folder"
                done
                echo other >prefix/bin/other
                chmod -R 2775 prefix
                [ "$(id -u)" -ne 0 ] || chown -R 12345:50 prefix
                find prefix -type d -exec touch -d 2001-02-03T04:05:06 {} +
                before=$(cd prefix && find . -printf '%p %y %m %u:%g\n' | sort)
                install_command=${install_command//\/usr\/local/$prefix}
                remove_command=${remove_command//\/usr\/local/$prefix}
                (cd "$build" && bash -c "$install_command") >log.txt 2>&1 ||
                    fail "the command failed: $install_command: $(cat log.txt)"
                [ -f prefix/share/man/man1/dt3conv.1.gz ] || fail "no manual page in share/man/man1 below the prefix"
                if [ -x prefix/bin/dt3conv ]; then
                    # In a folder of its own: the sample's folder is made
                    # the runner's user's.
                    mkdir run && cd run && converts_sample "$prefix/bin/dt3conv"
                    cd .. || exit 1
                else
                    fail "no program in bin/ below the prefix"
                fi
                kept=$(cd prefix && find . -printf '%p %y %m %u:%g\n' | sort | grep -Fxf <(cat <<<"$before"))
                [ "$kept" = "$before" ] || fail "the install changed folders of the prefix: $(diff <(cat <<<"$before") <(cat <<<"$kept"))"
                # Folders that got no entry of their own keep their time.
                for folder in share share/man share/bash-completion; do
                    [ "$(stat -c %Y "prefix/$folder")" = "$(date -d 2001-02-03T04:05:06 +%s)" ] ||
                        fail "the install changed the time of $folder to $(stat -c %y "prefix/$folder")"
                done
                (cd "$build" && bash -c "$remove_command") >log.txt 2>&1 ||
                    fail "the command failed: $remove_command: $(cat log.txt)"
                after=$(cd prefix && find . -printf '%p %y %m %u:%g\n' | sort)
                [ "$after" = "$before" ] || fail "after the removal the prefix differs: $(diff <(cat <<<"$before") <(cat <<<"$after"))"
            fi
            end_case
        fi
        ;;
    *.zip)
        new_case "the .zip holds dt3conv.exe, dt3conv-batch.exe, the DLL, README, the guides in doc/ and LICENSE, the library in include/ and lib/; the program converts under Wine"
        top=$(basename "$package" .zip)
        listing=$(unzip -Z1 "$package" | sort)
        has_files "$listing" "$top/dt3conv.exe" "$top/dt3conv-batch.exe" "$top/libdt3conv.dll" "$top/README.md" \
            "$top/LICENSE" "$top/include/dt3conv.h" "$top/lib/libdt3conv.a" "$top/lib/libdt3conv.dll.a" \
            "$top/lib/cmake/dt3conv/dt3conv-config.cmake" "$top/lib/pkgconfig/dt3conv.pc" "${guides[@]/#/$top/doc/}"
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
