"""The package as users meet it: its version, its kernel, its help, its
type stubs, its docstring's examples and the README's example."""

import doctest
import importlib.metadata
import os
import pydoc
import re
import subprocess
import sys
from pathlib import Path

import pytest

import dt3conv

SOURCE = Path(__file__).resolve().parents[3]


def test_version_is_the_projects():
    project = re.search(r"^project\(dt3conv\s+VERSION\s+([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text(), re.M)
    assert dt3conv.__version__ == project.group(1) == importlib.metadata.version("dt3conv")


def test_the_library_is_inside_the_module():
    # The wheel needs no libdt3conv, nor the C++ runtime: the module loads the
    # C library alone and shows the world nothing but its entry, so that the
    # library's own symbols never meet another copy's.
    module = dt3conv._dt3conv.__file__
    dynamic = subprocess.run(["readelf", "-d", module], capture_output=True, text=True, check=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic))
    assert "libc.so.6" in needed and needed <= {"libc.so.6", "libpthread.so.0"}, needed
    symbols = subprocess.run(["nm", "-D", "--defined-only", module], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in symbols.stdout.splitlines()] == ["PyInit__dt3conv"]


def test_kernel_names_one():
    assert dt3conv.kernel in {"avx512bw", "avx2", "sse2", "neon", "portable"}


def test_help_shows_every_call():
    text = pydoc.render_doc(dt3conv, renderer=pydoc.plaintext)
    calls = ["convert(data, /)", "class Converter", "finish(self, /)", "open(file", "convert_file(source, target, *",
             "class ConvertingFile", "kernel = "]
    assert [call for call in calls if call not in text] == []
    # Each call's own text is shown with it.
    for name in dt3conv.__all__:
        if name != "kernel":
            assert getattr(dt3conv, name).__doc__.splitlines()[0] in text, name


def test_docstring_examples():
    assert doctest.testmod(dt3conv, raise_on_error=True).attempted > 0


def mypy(*arguments):
    """Runs mypy's module `arguments[0]` on the rest; returns what it printed
    when it failed, else nothing."""
    done = subprocess.run([sys.executable, "-m", *arguments], capture_output=True, text=True, timeout=300,
                          check=False, cwd=os.environ.get("DT3CONV_WORK"))
    return "" if done.returncode == 0 else done.stdout + done.stderr


def test_type_stubs():
    # The extension's stubs against the module itself, and the package's own
    # annotations, strictly, against those stubs.
    assert (Path(dt3conv.__file__).parent / "py.typed").is_file()
    assert mypy("mypy.stubtest", "dt3conv._dt3conv") == ""
    assert mypy("mypy", "--strict", "--cache-dir=/dev/null", "-p", "dt3conv") == ""
