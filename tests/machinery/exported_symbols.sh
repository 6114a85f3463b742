#!/usr/bin/env bash
# The shared library exports the calls its version script lists and nothing
# else, each under the script's version node, and is known by its major
# version (its SONAME).
#
# usage: exported_symbols.sh LIBRARY VERSION_SCRIPT
set -u
. "$(dirname "$0")/../harness/lib.sh"
library=$(realpath "$1")
script=$(realpath "$2")
start_work exported_symbols

node=$(sed -n 's/^\([A-Za-z0-9_.]*\) *{.*/\1/p' "$script")
listed=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$script" | sort)

new_case "the version script names a node and its calls"
[ -n "$node" ] || fail "no version node in $script"
[ -n "$listed" ] || fail "no symbol listed in $script"
end_case

new_case "the exported symbols are the version script's list"
# Every defined dynamic symbol but the version node's own.
exported=$(nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }')
names=$(sed 's/@.*//' <<<"$exported" | sort)
[ "$names" = "$listed" ] ||
    fail "exported and listed differ (< exported, > listed): $(diff <(echo "$names") <(echo "$listed") | grep '^[<>]' | tr '\n' ' ')"
unversioned=$(grep -v "@@$node\$" <<<"$exported" | tr '\n' ' ')
[ -z "$unversioned" ] || fail "exported outside the node $node: $unversioned"
end_case

new_case "the SONAME is the name with the major version"
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libdt3conv.so.${DT3CONV_MAJOR:-1}" ] || fail "SONAME is '$soname'"
end_case

summary
