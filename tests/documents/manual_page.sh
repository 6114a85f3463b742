#!/usr/bin/env bash
# The manual page formats with no warning: groff -man -ww -z, and mandoc's
# lint where mandoc is installed.
#
# usage: manual_page.sh PAGE
set -u
. "$(dirname "$0")/../harness/lib.sh"
page=$1
start_work manual

new_case "the manual page formats with no warning"
if ! command -v groff >/dev/null; then
    fail "groff is not installed: the manual page cannot be checked"
else
    warnings=$(groff -man -ww -z "$page" 2>&1)
    if command -v mandoc >/dev/null; then
        warnings+=$(mandoc -Tlint "$page" 2>&1)
    fi
    [ -z "$warnings" ] || fail "$page: $warnings"
fi
end_case

# Each entry of DIAGNOSTICS, once the first has begun, is a paragraph of its
# own: a tag (.B, .IB or .BI) right after .TP. A tag without one would run
# on in the entry before, and formats without a warning.
new_case "every entry of DIAGNOSTICS begins with .TP"
untagged=$(awk '/^\.SH /{ section = $2; listed = 0; before = ""; next }
    section == "DIAGNOSTICS" {
        if ($0 == ".TP") listed = 1
        else if (listed && /^\.(B|IB|BI) / && before != ".TP") print NR ": " $0
        before = $0
    }' "$page")
[ -z "$untagged" ] || fail "$page: entries without .TP: $untagged"
end_case

summary
