#!/usr/bin/env bash
# Runs a Windows program under Wine, for the tests of the cross build, as the
# user of tests/harness/lib.sh's as_wine_user: as root, the tests' unprivileged
# user, so that read-only files and folders stop writes as they do for a
# Windows user; WINEPREFIX must then belong to that user.
. "$(dirname "$0")/../tests/harness/lib.sh"
wine_user_prefix
exec "${wine_user[@]}" wine "$@"
