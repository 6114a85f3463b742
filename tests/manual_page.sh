#!/usr/bin/env bash
# The manual page formats with no warning: groff -man -ww -z, and mandoc's
# lint where mandoc is installed.
#
# usage: manual_page.sh PAGE
set -u
. "$(dirname "$0")/lib.sh"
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

summary
