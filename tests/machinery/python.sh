#!/usr/bin/env bash
# The Python package, as a user builds it: the README's two commands, run as
# they are printed in a copy of the sources, with Debian's python3 and no
# package index; the wheel installed into a second virtual environment that
# sees Debian's pytest, hypothesis and mypy, where the tests of
# tests/machinery/python/ run against it; and the README's example, run as
# printed in the README's own environment.
#
# usage: python.sh SOURCE_DIR DT3CONV
#
# DT3CONV, the program of the tested build, is what the package's
# conversions are compared with.
set -u
. "$(dirname "$0")/../harness/lib.sh"
source_dir=$(realpath "$1")
program=$(realpath "$2")
start_work python

# Debian's python3 and its modules (python3-build, python3-venv), whatever
# python3 comes first on PATH; no index is asked, for the wheel or for pip.
export PATH=/usr/bin:$PATH PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
export PYTHONDONTWRITEBYTECODE=1
# The library's build within the wheel's shares the processors with the
# other tests.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
src=$work/src

new_case "the README's commands build the wheel and install it, offline"
command=$(doc_block "$source_dir/README.md" python-build)
if [ -z "$command" ]; then
    fail "no command after the marker python-build in README.md"
else
    copy_sources "$source_dir" "$src"
    if ! (cd "$src" && bash -euc "$command") >"$work/build.log" 2>&1; then
        fail "the command failed: $command
$(tail -30 "$work/build.log")"
    fi
fi
end_case
wheels=("$src"/dist/dt3conv-*.whl)
[ -f "${wheels[0]}" ] || {
    summary
    exit 1
}

new_case "the tests of tests/machinery/python/ pass against the installed wheel"
if ! /usr/bin/python3 -m venv --system-site-packages "$work/test-venv" >"$work/venv.log" 2>&1 ||
    ! "$work/test-venv/bin/pip" install -q "${wheels[0]}" >>"$work/venv.log" 2>&1; then
    fail "the wheel did not install into a second environment: $(tail -20 "$work/venv.log")"
# The tests run from a folder of their own: the package imported is the
# installed one, never the sources' python/dt3conv.
elif ! (cd "$work/case" && DT3CONV_PROGRAM=$program DT3CONV_WORK=$work \
    "$work/test-venv/bin/python" -m pytest -q -p no:cacheprovider -rs "$source_dir/tests/machinery/python"); then
    fail "pytest failed"
fi

new_case "the README's example runs as printed and writes what dt3conv writes"
example=$(doc_block "$source_dir/README.md" python-example)
python=$src/venv/bin/python
if [ -z "$example" ]; then
    fail "no example after the marker python-example in README.md"
elif [ ! -x "$python" ]; then
    fail "the README's commands made no virtual environment venv/ in the sources' folder"
else
    mkdir examples
    cp "$source_dir/examples/demo.dt" examples/
    cp examples/demo.dt expected.dt
    "$program" expected || fail "dt3conv could not convert the sample"
    if ! printf '%s\n' "$example" | "$python" - >example.log 2>&1; then
        fail "the example failed: $(tail -20 example.log)"
    elif ! cmp -s examples/demo.dt3 expected.dt3; then
        fail "the example did not write the sample's conversion to examples/demo.dt3"
    elif ! grep -qx "[0-9.]* [a-z0-9]*" example.log; then
        fail "the example printed $(cat example.log), not the version and the kernel"
    fi
fi

summary
