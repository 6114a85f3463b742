"""dt3conv.convert_file: the format's cases, in place and whole, and its
failures, each provoked for real, with the errors Python's own file calls
give and no output left half-written by a whole conversion."""

import errno
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import dt3conv
from conftest import FORMAT_CASES, by_name, run_unprivileged

OLD = b"the old output, which a failed whole conversion must keep"


@pytest.mark.parametrize("given_bytes, expected", by_name(FORMAT_CASES))
@pytest.mark.parametrize("whole", [True, False], ids=["whole", "in place"])
def test_format_case(tmp_path, given_bytes, expected, whole):
    (tmp_path / "t.dt").write_bytes(given_bytes)
    # An older, longer output is replaced or cut.
    (tmp_path / "t.dt3").write_bytes(OLD)
    assert dt3conv.convert_file(tmp_path / "t.dt", tmp_path / "t.dt3", whole=whole) is None
    assert (tmp_path / "t.dt3").read_bytes() == expected


@pytest.mark.parametrize("names", [str, os.fsencode, Path], ids=["str", "bytes", "Path"])
def test_names_of_every_kind(tmp_path, names):
    (tmp_path / "t.dt").write_bytes(b"HDR01\xa9")
    dt3conv.convert_file(names(str(tmp_path / "t.dt")), names(str(tmp_path / "t.dt3")), sync=True)
    assert (tmp_path / "t.dt3").read_bytes() == b"HDR01\xc1\x00"


def listing(folder):
    """The names in `folder`, with the bytes of each regular file; None for
    no folder."""
    if not Path(folder).is_dir():
        return None
    return {path.name: path.read_bytes() if path.is_file() and not path.is_symlink() else None
            for path in Path(folder).iterdir()}


def expect_failure(error_type, source, target, *, errno_value, filename, filename2=None, whole=True):
    """convert_file(source, target) raises `error_type` with these fields,
    and the folders of both are as they were."""
    folders = {Path(source).parent, Path(target).parent}
    before = {folder: listing(folder) for folder in folders}
    with pytest.raises(error_type) as raised:
        dt3conv.convert_file(source, target, whole=whole)
    error = raised.value
    assert (error.errno, error.filename, error.filename2) == (errno_value, filename, filename2), repr(error)
    assert error.strerror
    for folder in folders:
        assert listing(folder) == before[folder], f"{folder} was changed"
    return error


def test_missing_source(tmp_path):
    expect_failure(FileNotFoundError, tmp_path / "gone.dt", tmp_path / "t.dt3",
                   errno_value=errno.ENOENT, filename=str(tmp_path / "gone.dt"))
    (tmp_path / "t.dt3").write_bytes(OLD)
    expect_failure(FileNotFoundError, tmp_path / "gone.dt", tmp_path / "t.dt3",
                   errno_value=errno.ENOENT, filename=str(tmp_path / "gone.dt"))


def test_folder_as_source_or_target(tmp_path):
    (tmp_path / "folder.dt").mkdir()
    expect_failure(IsADirectoryError, tmp_path / "folder.dt", tmp_path / "t.dt3",
                   errno_value=errno.EISDIR, filename=str(tmp_path / "folder.dt"))
    (tmp_path / "t.dt").write_bytes(b"HDR01\x41")
    (tmp_path / "folder.dt3").mkdir()
    expect_failure(IsADirectoryError, tmp_path / "t.dt", tmp_path / "folder.dt3",
                   errno_value=errno.EISDIR, filename=str(tmp_path / "folder.dt3"))


def test_fifo_as_source_does_not_hang(tmp_path):
    os.mkfifo(tmp_path / "pipe.dt")
    expect_failure(OSError, tmp_path / "pipe.dt", tmp_path / "t.dt3", errno_value=errno.EINVAL,
                   filename=str(tmp_path / "pipe.dt"))


def test_missing_target_folder(tmp_path):
    (tmp_path / "t.dt").write_bytes(b"HDR01\x41")
    expect_failure(FileNotFoundError, tmp_path / "t.dt", tmp_path / "gone" / "t.dt3",
                   errno_value=errno.ENOENT, filename=str(tmp_path / "gone" / "t.dt3"))


def test_same_file(tmp_path):
    (tmp_path / "t.dt").write_bytes(OLD)
    os.link(tmp_path / "t.dt", tmp_path / "t.dt3")
    for target in (tmp_path / "t.dt3", tmp_path / "t.dt"):
        for whole in (True, False):
            error = expect_failure(shutil.SameFileError, tmp_path / "t.dt", target, errno_value=errno.EINVAL,
                                   filename=str(tmp_path / "t.dt"), filename2=str(target), whole=whole)
            assert "same file" in str(error)
    assert (tmp_path / "t.dt").read_bytes() == OLD


# A conversion in a process of its own, of sys.argv[1] into sys.argv[2],
# whole unless sys.argv[3] is "False": prints the error's type, errno and
# names, or "converted".
ATTEMPT = """
import sys, dt3conv
try:
    dt3conv.convert_file(sys.argv[1], sys.argv[2], whole=sys.argv[3:] != ["False"])
    print("converted")
except OSError as error:
    print(type(error).__name__, error.errno, error.filename, error.filename2)
"""


def test_no_permission(shared_folder):
    (shared_folder / "secret.dt").write_bytes(b"HDR01\x41")
    (shared_folder / "secret.dt").chmod(0o000)
    (shared_folder / "open.dt").write_bytes(b"HDR01\x41")
    (shared_folder / "closed").mkdir()
    (shared_folder / "closed" / "t.dt3").write_bytes(OLD)
    (shared_folder / "closed").chmod(0o555)
    before = listing(shared_folder / "closed")
    rows = [
        (shared_folder / "secret.dt", shared_folder / "t.dt3", shared_folder / "secret.dt"),
        (shared_folder / "open.dt", shared_folder / "closed" / "t.dt3", shared_folder / "closed" / "t.dt3"),
        (shared_folder / "open.dt", shared_folder / "closed" / "new.dt3", shared_folder / "closed" / "new.dt3"),
    ]
    for source, target, failed in rows:
        done = run_unprivileged(ATTEMPT, source, target)
        assert done.returncode == 0, done.stderr
        assert done.stdout.split() == ["PermissionError", str(errno.EACCES), str(failed), "None"], (source, target)
    assert listing(shared_folder / "closed") == before
    assert not (shared_folder / "t.dt3").exists()


@pytest.mark.parametrize("whole", [True, False], ids=["whole", "in place"])
def test_a_read_that_fails_part_way(tmp_path, whole):
    # The input's second read fails (strace injects EIO), after a first
    # window has been converted: an update in place is left holding a part,
    # and says so in filename2; a whole one leaves the old output as it was.
    if not shutil.which("strace"):
        pytest.fail("strace is not installed: the injected fault cannot be run")
    (tmp_path / "t.dt").write_bytes(os.urandom(3_000_000))
    (tmp_path / "t.dt3").write_bytes(OLD)
    done = subprocess.run(
        ["strace", "-f", "-o", "/dev/null", "-P", str(tmp_path / "t.dt"), "-e", "trace=read,pread64",
         "-e", "inject=read,pread64:error=EIO:when=2", sys.executable, "-c", ATTEMPT,
         str(tmp_path / "t.dt"), str(tmp_path / "t.dt3"), str(whole)],
        capture_output=True, text=True, timeout=60, check=False)
    assert done.returncode == 0, done.stderr
    incomplete = None if whole else str(tmp_path / "t.dt3")
    assert done.stdout.split() == ["OSError", str(errno.EIO), str(tmp_path / "t.dt"), str(incomplete)]
    if whole:
        assert listing(tmp_path) == {"t.dt": (tmp_path / "t.dt").read_bytes(), "t.dt3": OLD}
    else:
        written = (tmp_path / "t.dt3").read_bytes()
        assert 0 < len(written) < 3_000_000 and dt3conv.convert((tmp_path / "t.dt").read_bytes()).startswith(written)


@pytest.mark.parametrize("size", [6, 300_000])
def test_full_disk(tmp_path, size):
    (tmp_path / "t.dt").write_bytes(b"HDR01" + os.urandom(size))
    expect_failure(OSError, tmp_path / "t.dt", "/dev/full", errno_value=errno.ENOSPC, filename="/dev/full")
    # Through a link beside the input: a device is written where it is, and
    # nothing is left beside the link.
    os.symlink("/dev/full", tmp_path / "t.dt3")
    expect_failure(OSError, tmp_path / "t.dt", tmp_path / "t.dt3", errno_value=errno.ENOSPC,
                   filename=str(tmp_path / "t.dt3"))


@pytest.fixture
def small_disk(tmp_path):
    """A tmpfs of 256 KiB, mounted as root only; skips otherwise."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    folder = tmp_path / "small"
    folder.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(folder)], check=True)
    try:
        yield folder
    finally:
        subprocess.run(["umount", str(folder)], check=True)


def test_full_disk_keeps_the_old_output_whole(tmp_path, small_disk):
    # Twice the room: the old output and part of the new one fit.
    (tmp_path / "t.dt").write_bytes(b"HDR01" + os.urandom(512 * 1024))
    (small_disk / "t.dt3").write_bytes(OLD)
    expect_failure(OSError, tmp_path / "t.dt", small_disk / "t.dt3", errno_value=errno.ENOSPC,
                   filename=str(small_disk / "t.dt3"))
    assert (small_disk / "t.dt3").read_bytes() == OLD


@pytest.mark.parametrize("wrong", [(5, "t.dt3"), ("t.dt", None), ("t.dt", ["t.dt3"])], ids=repr)
def test_wrong_types(tmp_path, monkeypatch, wrong):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "t.dt").write_bytes(b"HDR01")
    with pytest.raises(TypeError):
        dt3conv.convert_file(*wrong)
    assert listing(tmp_path) == {"t.dt": b"HDR01"}


def test_a_name_holding_a_null_byte(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "t").write_bytes(b"HDR01")
    with pytest.raises(ValueError):
        dt3conv.convert_file("t\0.dt", "t.dt3")
    assert listing(tmp_path) == {"t": b"HDR01"}


def test_flags_are_keywords_only(tmp_path):
    with pytest.raises(TypeError):
        dt3conv.convert_file(tmp_path / "t.dt", tmp_path / "t.dt3", True)
