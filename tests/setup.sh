#!/usr/bin/env bash
# The Debian packages that the build and every test need: the one list of
# them, checked and, for root, installed.
#
# usage: setup.sh [--check]
#
# Run as root without --check, it installs the packages that are missing
# (apt-get update, then apt-get install --no-install-recommends). Run as any
# other user, or with --check, it only checks them: when some are missing it
# says so, prints the one apt-get line that installs them and exits with
# status 1. Where there is no dpkg-query (not Debian) it checks nothing and
# says so.
set -euo pipefail

packages=(cmake g++ make libgtest-dev strace util-linux clang clang-format clang-tidy
    libclang-rt-14-dev groff-base g++-mingw-w64-x86-64-posix wine wine64 g++-aarch64-linux-gnu
    qemu-user)

install=1
case ${1:-} in
"") ;;
--check) install=0 ;;
*)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac
[ "$(id -u)" -eq 0 ] || install=0

if ! command -v dpkg-query >/dev/null; then
    echo "setup: no dpkg-query, so the packages are not checked; the tests need (Debian names): ${packages[*]}" >&2
    exit 0
fi
missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) || true
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ "${#missing[@]}" -gt 0 ] || exit 0

if [ "$install" -eq 0 ]; then
    echo "setup: missing packages: ${missing[*]}; install them as root with:" >&2
    echo "apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}"
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
