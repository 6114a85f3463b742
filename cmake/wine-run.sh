#!/bin/sh
# Runs a Windows program under Wine, for the tests of the cross build. As
# root it runs as an unprivileged user, so that read-only files and folders
# stop writes as they do for a Windows user; WINEPREFIX must then belong to
# that user.
if [ "$(id -u)" -eq 0 ]; then
    exec setpriv --reuid=65534 --regid=65534 --clear-groups \
        env HOME="$(dirname "${WINEPREFIX:?WINEPREFIX must be set}")" wine "$@"
fi
exec wine "$@"
