#!/usr/bin/env bash
# Runs a Windows program under Wine, for the tests of the cross build. As
# root it runs as the tests' unprivileged user (tests/lib.sh), so that
# read-only files and folders stop writes as they do for a Windows user;
# WINEPREFIX must then belong to that user.
. "$(dirname "$0")/../tests/lib.sh"
if [ "${#unprivileged[@]}" -gt 0 ]; then
    exec "${unprivileged[@]}" env HOME="$(dirname "${WINEPREFIX:?WINEPREFIX must be set}")" wine "$@"
fi
exec wine "$@"
