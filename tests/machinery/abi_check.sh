#!/usr/bin/env bash
# The shared library's ABI, as abidw describes it from the library's
# symbols and the debug information of its interface's sources (the tests'
# builds compile them with -g), is the committed baseline of this version
# and machine, tests/machinery/abi/libdt3conv-VERSION-MACHINE.abi, to the last
# difference (abidiff). The baseline changes only with the version: an ABI
# change raises the version in project() (and the SONAME's major version
# for an incompatible one), and the new version gets its baseline.
#
# usage: abi_check.sh SOURCE_DIR LIBRARY VERSION MACHINE
#        abi_check.sh --write SOURCE_DIR LIBRARY VERSION MACHINE
# --write makes the baseline of VERSION and MACHINE from LIBRARY in place of
# checking it.
set -u
. "$(dirname "$0")/../harness/lib.sh"
write=0
if [ "${1:-}" = --write ]; then
    write=1
    shift
fi
if [ "$#" -ne 4 ]; then
    echo "usage: $0 [--write] SOURCE_DIR LIBRARY VERSION MACHINE" >&2
    exit 2
fi
source_dir=$(realpath "$1")
library=$(realpath "$2")
version=$3
machine=$4
baseline=$source_dir/tests/machinery/abi/libdt3conv-$version-$machine.abi
start_work abi

# describe OUTPUT: abidw's description of the library's public interface,
# with no path of this machine: no source locations, translation units named
# from the source folder, types numbered by their content.
describe() {
    abidw --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash \
        --headers-dir "$source_dir/include" --drop-private-types "$library" >"$1.raw" || return 1
    sed "s|path='$source_dir/|path='|" "$1.raw" >"$1"
}

if [ "$write" -eq 1 ]; then
    describe "$work/abi" || exit 1
    mkdir -p "$(dirname "$baseline")"
    cp "$work/abi" "$baseline"
    echo "wrote $baseline"
    exit 0
fi

# The command that makes the baseline of a version, for the messages.
# The library by its SONAME's link, the name that outlives the version.
soname_link=${library%.so.*}.so.${version%%.*}
remake="bash tests/machinery/abi_check.sh --write . ${soname_link#"$source_dir/"}"

new_case "the ABI of libdt3conv $version on $machine is its committed baseline"
if ! command -v abidw >/dev/null || ! command -v abidiff >/dev/null; then
    fail "abidw and abidiff (abigail-tools) are not installed: the ABI cannot be checked"
elif [ ! -f "$baseline" ]; then
    others=""
    for other in "$source_dir"/tests/machinery/abi/*"-$machine.abi"; do
        [ ! -f "$other" ] || others+="${other##*/} "
    done
    fail "no baseline ${baseline#"$source_dir/"} (there are: ${others:-none}): each version has one, made once, when its number is raised: $remake $version $machine"
elif ! describe abi 2>describe.log; then
    fail "abidw failed on $library: $(cat describe.log)"
elif ! abidiff "$baseline" abi >report.txt 2>&1; then
    fail "the ABI differs from ${baseline#"$source_dir/"}: $(cat report.txt)
The baseline of a version never changes: an ABI change comes with a new version (project() in CMakeLists.txt; the SONAME's major version too for an incompatible change), whose baseline is then made with: $remake NEW_VERSION $machine"
fi
end_case

summary
