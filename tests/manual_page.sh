#!/usr/bin/env bash
# The manual page formats with no warning: groff -man -ww -z, and mandoc's
# lint where mandoc is installed.
#
# usage: manual_page.sh PAGE
set -u
page=$1
if ! command -v groff >/dev/null; then
    echo "FAIL: groff is not installed: the manual page cannot be checked"
    echo "0 passed, 1 failed"
    exit 1
fi
warnings=$(groff -man -ww -z "$page" 2>&1)
if command -v mandoc >/dev/null; then
    warnings+=$(mandoc -Tlint "$page" 2>&1)
fi
if [ -n "$warnings" ]; then
    echo "FAIL: $page: $warnings"
    echo "0 passed, 1 failed"
    exit 1
fi
echo "1 passed, 0 failed"
