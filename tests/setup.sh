#!/usr/bin/env bash
# The Debian packages that the build and every test need: the one list of
# them, checked and, for root, installed. The fuzzer's runtime is the one of
# the clang release that the package clang stands for, whichever that is.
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

packages=(cmake g++ make binutils libgtest-dev strace util-linux clang clang-format clang-tidy
    groff-base man-db g++-mingw-w64-x86-64-posix wine wine64 g++-aarch64-linux-gnu qemu-user
    dpkg-dev lintian devscripts file unzip parallel zsh fish openssh-server openssh-client rsync
    munge slurmctld slurmd slurm-client iproute2 abigail-tools pkg-config acl
    xfsprogs
    python3-dev python3-build python3-setuptools python3-wheel python3-venv python3-pytest python3-hypothesis
    python3-mypy)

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

# clang_runtime: prints the package of the runtime of the clang release that
# clang depends on (clang-14: libclang-rt-14-dev), asked of the installed
# package or else of the package lists; nothing when neither knows.
clang_runtime() {
    local depends
    depends=$(dpkg-query -W -f='${Depends}' clang 2>/dev/null) ||
        depends=$(apt-cache show --no-all-versions clang 2>/dev/null | sed -n 's/^Depends: //p')
    # One dependency or alternative a line; the one that is clang-N names N.
    tr ',|' '\n\n' <<<"$depends" | sed -n 's/^ *clang-\([0-9][0-9]*\)\( .*\)\{0,1\}$/libclang-rt-\1-dev/p' | head -1
}

# missing_packages PACKAGE...: sets missing to those of PACKAGE... that are
# not installed.
missing_packages() {
    local package status
    missing=()
    for package; do
        status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) || true
        [ "$status" = "install ok installed" ] || missing+=("$package")
    done
}

runtime=$(clang_runtime)
[ -z "$runtime" ] || packages+=("$runtime")
missing_packages "${packages[@]}"
[ "${#missing[@]}" -gt 0 ] || exit 0

if [ "$install" -eq 0 ]; then
    echo "setup: missing packages: ${missing[*]}; install them as root with:" >&2
    echo "apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}"
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
# Where clang was only now installed, its runtime is known only now.
if [ -z "$runtime" ]; then
    runtime=$(clang_runtime)
    if [ -z "$runtime" ]; then
        echo "setup: cannot tell which clang release the package clang installed" >&2
        exit 1
    fi
    missing_packages "$runtime"
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "setup: installing ${missing[*]}"
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
fi
