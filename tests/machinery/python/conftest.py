"""What the tests of the Python package share: the table of format cases,
the dt3conv program, folders other users may enter, and running Python as
the unprivileged user.

Run by tests/machinery/python.sh against the installed package; it sets
DT3CONV_PROGRAM to the dt3conv program of the build under test and
DT3CONV_WORK to a folder that every user may enter.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

HARNESS = Path(__file__).resolve().parents[2] / "harness"

# The user that permission bits bind when the tests run as root, as in
# tests/harness/lib.sh.
UNPRIVILEGED_ID = 65534


def format_cases():
    """The rows of tests/harness/format_cases.txt as (name, input, output) bytes."""
    rows = []
    for line in (HARNESS / "format_cases.txt").read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            name, given, expected = (field.strip() for field in line.split("|"))
            rows.append((name, bytes.fromhex(given), bytes.fromhex(expected)))
    return rows


FORMAT_CASES = format_cases()


def by_name(rows):
    """pytest parameters of format case rows, each with its name as its id."""
    return [pytest.param(given, expected, id=name) for name, given, expected in rows]


@pytest.fixture
def shared_folder():
    """A new folder that every user may enter (the unprivileged user's cases
    need one), removed afterwards."""
    folder = Path(tempfile.mkdtemp(prefix="dt3conv-python-", dir=os.environ.get("DT3CONV_WORK")))
    folder.chmod(0o755)
    yield folder
    subprocess.run(["chmod", "-R", "u+rwx", str(folder)], check=False)
    subprocess.run(["rm", "-rf", str(folder)], check=True)


def run_unprivileged(code, *args):
    """Runs the Python `code` with `args` in sys.argv[1:], as the
    unprivileged user when the tests run as root (else as they run); returns
    the completed process, its output captured as text."""
    prefix = []
    if os.geteuid() == 0:
        prefix = ["setpriv", f"--reuid={UNPRIVILEGED_ID}", f"--regid={UNPRIVILEGED_ID}", "--clear-groups"]
    return subprocess.run(prefix + [sys.executable, "-c", code, *map(str, args)],
                          capture_output=True, text=True, timeout=60, check=False)


def program_conversion(folder, data):
    """What the dt3conv program writes for an input holding `data`,
    converted in `folder`."""
    program = os.environ.get("DT3CONV_PROGRAM")
    if not program:
        pytest.fail("DT3CONV_PROGRAM names no dt3conv program (tests/machinery/python.sh sets it)")
    (folder / "p.dt").write_bytes(data)
    done = subprocess.run([program, "p"], cwd=folder, capture_output=True, text=True, timeout=60, check=False)
    assert done.returncode == 0 and not done.stderr, f"dt3conv failed: {done.returncode} {done.stderr}"
    return (folder / "p.dt3").read_bytes()
