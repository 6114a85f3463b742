#!/usr/bin/env bash
# The library as other projects use it, from an install of the build in
# PREFIX (the tests' fixture library_install, tests/CMakeLists.txt):
# tests/harness/consumer built with find_package(dt3conv 1.1 CONFIG) and run,
# through RUNNER for a cross build (Wine against the DLL, qemu for aarch64):
# - the shared library by default, the static one as the component static
#   or by BUILD_SHARED_LIBS=OFF;
# and, where the build is native, what every build has alike:
# - the package's choices and refusals: the versions it accepts (the same
#   major version, not older), the components it refuses, and a second
#   find_package asking for the other library;
# - a copy of the install elsewhere, found and linked there (relocatable);
# - the source tree added with add_subdirectory, giving the same target;
# - consumer.c built by the C compiler with pkg-config's flags, shared and
#   --static.
#
# usage: consumer_test.sh SOURCE_DIR BUILD_DIR PREFIX [RUNNER...]
set -u
. "$(dirname "$0")/../harness/lib.sh"
source_dir=$(realpath "$1")
build=$(realpath "$2")
install_prefix=$(realpath "$3")
shift 3
runner=("$@")
start_work consumer

version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
libdir=$(cache_value "$build" CMAKE_INSTALL_LIBDIR)
toolchain=$(cache_value "$build" CMAKE_TOOLCHAIN_FILE)
# A cross toolchain looks for packages in its sysroot alone: it is told the
# package's folder.
if [ -n "$toolchain" ]; then
    found_by=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -Ddt3conv_DIR="$install_prefix/$libdir/cmake/dt3conv")
else
    found_by=(-DCMAKE_PREFIX_PATH="$install_prefix")
fi

# Each row: the case, the link it must give, the configure arguments.
while IFS='|' read -r name link arguments; do
    new_case "find_package: $name"
    # shellcheck disable=SC2086 # the arguments are words
    build_consumer "$work/case/build" "${found_by[@]}" $arguments &&
        expect_consumer "$consumer" "$link" "$version" "${runner[@]}"
done <<'CASES'
the shared library by default|shared|
the static library as the component static|static|-DDT3CONV_COMPONENTS=static
the shared library as the component shared|shared|-DDT3CONV_COMPONENTS=shared
the static library by BUILD_SHARED_LIBS=OFF|static|-DBUILD_SHARED_LIBS=OFF
CASES

if [ -n "$toolchain" ]; then
    summary
    exit
fi

# finds VERSION COMPONENTS...: configures a project whose one line is
# find_package(dt3conv VERSION CONFIG COMPONENTS...) against the prefix (no
# components when none are given, and a second find_package after the
# first when COMPONENTS has a "then"); sets log and status.
finds() {
    local version=$1 first second=""
    shift
    first=$*
    if [[ $first == *" then "* ]]; then
        second=${first#* then }
        first=${first%% then *}
    fi
    mkdir -p find && rm -rf find/*
    {
        echo "cmake_minimum_required(VERSION 3.25)"
        echo "project(finds LANGUAGES C)"
        echo "find_package(dt3conv $version CONFIG REQUIRED${first:+ COMPONENTS $first})"
        [ -z "$second" ] || echo "find_package(dt3conv $version CONFIG REQUIRED COMPONENTS $second)"
    } >find/CMakeLists.txt
    log=$(cmake -S find -B find/build -DCMAKE_PREFIX_PATH="$install_prefix" 2>&1)
    status=$?
}

major=${version%%.*}
minor=${version#*.}
minor=${minor%%.*}
new_case "find_package takes the same major version, not newer, and refuses what it lacks"
# Each row: the version asked, the components, 0 when found, and the words
# of the refusal.
while IFS='|' read -r asked components found words; do
    # shellcheck disable=SC2086 # the components are words
    finds "$asked" $components
    if [ "$found" = 0 ] && [ "$status" -ne 0 ]; then
        fail "find_package(dt3conv $asked ${components:+COMPONENTS $components}) failed: $(tail -8 <<<"$log")"
    elif [ "$found" = 1 ] && { [ "$status" -eq 0 ] || ! grep -qF "$words" <<<"$log"; }; then
        fail "find_package(dt3conv $asked ${components:+COMPONENTS $components}) does not refuse with '$words': $(tail -8 <<<"$log")"
    fi
done <<CASES
$major||0|
${version%.*}||0|
$version|shared|0|
${version%.*}|static then static|0|
$major.$((minor + 1))||1|considered but not accepted
$((major + 1))||1|considered but not accepted
0.9||1|considered but not accepted
${version%.*}|shared static|1|the components shared and static exclude each other
${version%.*}|tiny|1|no component 'tiny'
${version%.*}|static then shared|1|dt3conv::dt3conv is the static library already
CASES
end_case

new_case "a copy of the install elsewhere is found and linked there"
cp -a "$install_prefix" "$work/moved"
if build_consumer "$work/case/build" -DCMAKE_PREFIX_PATH="$work/moved"; then
    expect_consumer "$consumer" shared "$version"
    readelf -d "$consumer" | grep -qF "$work/moved/" || fail "the consumer's run path does not name the new place"
fi
rm -rf "$work/moved"
end_case

new_case "add_subdirectory of the source tree gives dt3conv::dt3conv, the static library by default"
build_consumer "$work/case/build" -DDT3CONV_SOURCE_DIR="$source_dir" &&
    expect_consumer "$consumer" static "$version"
end_case

# Each row: the case, the link, the compiler's options before the flags and
# pkg-config's options.
while IFS='|' read -r name link options pkg_options; do
    new_case "pkg-config: $name"
    # The options and flags are words.
    # shellcheck disable=SC2086
    if ! flags=$(PKG_CONFIG_PATH="$install_prefix/$libdir/pkgconfig" pkg-config $pkg_options dt3conv 2>&1); then
        fail "pkg-config $pkg_options dt3conv failed: $flags"
    elif ! cc $options -o consumer "$lib_dir/consumer/consumer.c" $flags >log.txt 2>&1; then
        fail "cc $options consumer.c $flags failed: $(cat log.txt)"
    else
        expect_consumer "$PWD/consumer" "$link" "$version" env LD_LIBRARY_PATH="$install_prefix/$libdir"
    fi
done <<'CASES'
the shared library|shared||--cflags --libs
a program linked statically with --static|static|-static|--static --cflags --libs
CASES

summary
