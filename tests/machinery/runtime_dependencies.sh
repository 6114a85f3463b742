#!/usr/bin/env bash
# The program asks for nothing at run time beyond the C library and its
# loader: no C++ runtime, no libgcc_s, and no symbol of theirs.
#
# usage: runtime_dependencies.sh PROGRAM
set -u
. "$(dirname "$0")/../harness/lib.sh"
program=$(realpath "$1")
start_work runtime

new_case "only the C library is needed"
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf found no needed library in $program: not a dynamic program?"
for library in $needed; do
    case $library in
    libc.so.* | ld-linux*.so.*) ;;
    *) fail "run-time dependency beyond the C library: $library" ;;
    esac
done
end_case

new_case "no symbol of the C++ runtime or libgcc_s"
# Symbol versions name the library a symbol comes from.
undefined=$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" { print $8 }')
[ -n "$undefined" ] || fail "readelf found no undefined symbol in $program"
foreign=$(grep -E '@(GLIBCXX|CXXABI|GCC)_' <<<"$undefined" | tr '\n' ' ')
[ -z "$foreign" ] || fail "symbols from the C++ runtime or libgcc_s: $foreign"
end_case

summary
