#!/usr/bin/env bash
# The Python package's speed beside the library's calls, side by side in one
# run (bench/python_bench.py says what it times): builds the benchmark's
# tools in build-bench/ and the wheel as the README builds it, installs it
# into a virtual environment of the benchmark's own, build-bench/python/venv,
# and runs the timings with data in /dev/shm (BENCH_DIR overrides).
#
# usage: bench/python.sh [SIZE_MIB] [ROUNDS]     (default 64 MiB, 5 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-64}
rounds=${2:-5}
# Debian's python3, with python3-build and python3-venv, whatever comes first
# on PATH; no package index is asked.
export PATH=/usr/bin:$PATH PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDT3CONV_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target bench_make_data bench_library >/dev/null
python=build-bench/python
rm -rf "$python"
python3 -m build --no-isolation --wheel --outdir "$python/dist" >"$python.log" 2>&1 ||
    { tail -30 "$python.log" >&2; exit 1; }
python3 -m venv "$python/venv"
"$python/venv/bin/pip" install -q "$python"/dist/dt3conv-*.whl

dir=${BENCH_DIR:-/dev/shm}
[ -d "$dir" ] && [ -w "$dir" ] || dir=${TMPDIR:-/tmp}
dir=$(mktemp -d "$dir/dt3conv-python-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$python/venv/bin/python" bench/python_bench.py "$(pwd)/build-bench/bench" "$dir" "$size_mib" "$rounds"
