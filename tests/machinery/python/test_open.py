"""dt3conv.open: the format's cases read and written through it, the file
object's calls as gzip.open's have them, the length taken at open, and the
errors of the files it opens."""

import errno
import io
import os
import random

import pytest

import dt3conv
from conftest import FORMAT_CASES, by_name, run_unprivileged

# An input long enough to cross the reader's pieces and buffer, with lines.
rng = random.Random(7)
LONG = b"HDR01" + rng.randbytes(700_000) + b"\n".join(rng.randbytes(50) for _ in range(2000))
LONG_OUT = dt3conv.convert(LONG)


@pytest.mark.parametrize("given_bytes, expected", by_name(FORMAT_CASES))
def test_format_case_read(tmp_path, given_bytes, expected):
    (tmp_path / "t.dt").write_bytes(given_bytes)
    with dt3conv.open(tmp_path / "t.dt") as file:
        assert file.read() == expected
        assert file.read() == b""


@pytest.mark.parametrize("given_bytes, expected", by_name(FORMAT_CASES))
def test_format_case_written(tmp_path, given_bytes, expected):
    with dt3conv.open(tmp_path / "t.dt3", "wb") as file:
        for i in range(len(given_bytes)):
            assert file.write(given_bytes[i : i + 1]) == 1
    assert (tmp_path / "t.dt3").read_bytes() == expected


def test_reads_of_every_kind_give_the_conversion(tmp_path):
    (tmp_path / "t.dt").write_bytes(LONG)
    with dt3conv.open(str(tmp_path / "t.dt"), "r") as file:
        assert file.readable() and not file.writable()
        assert file.mode == "rb" and file.name == str(tmp_path / "t.dt")
        out = bytearray(file.read(3))
        out += file.read1(10)
        chunk = bytearray(70_000)
        count = file.readinto(chunk)
        out += chunk[:count]
        assert LONG_OUT[len(out) :].startswith(file.peek(1)[:1])
        out += file.readline()
        assert file.tell() == len(out)
        out += file.read(1 << 20)
        out += b"".join(iter(file))
        assert bytes(out) == LONG_OUT
    assert file.closed


def test_iterates_over_lines(tmp_path):
    (tmp_path / "t.dt").write_bytes(LONG)
    with dt3conv.open(tmp_path / "t.dt") as file:
        assert list(file) == io.BytesIO(LONG_OUT).readlines()


def test_seek_back_and_forward(tmp_path):
    (tmp_path / "t.dt").write_bytes(LONG)
    with dt3conv.open(tmp_path / "t.dt") as file:
        assert file.seekable()
        file.read(500_000)
        assert file.seek(123_457) == 123_457
        assert file.read(10) == LONG_OUT[123_457:123_467]
        assert file.seek(400_000, io.SEEK_CUR) == 523_467
        assert file.read(10) == LONG_OUT[523_467:523_477]
        assert file.seek(-3, io.SEEK_END) == len(LONG_OUT) - 3
        assert file.read() == LONG_OUT[-3:]


def test_length_is_taken_at_open(tmp_path):
    (tmp_path / "t.dt").write_bytes(b"HDR01\x41\x9f")
    with dt3conv.open(tmp_path / "t.dt") as file:
        with open(tmp_path / "t.dt", "ab") as more:
            more.write(b"\x42" * 100)
        # The cut token's operand is 0x00, as past the end; the bytes
        # appended after the open are not read.
        assert file.read() == b"HDR01\x41\xbb\x00"


def test_an_input_that_shrinks_raises(tmp_path):
    (tmp_path / "t.dt").write_bytes(LONG)
    with dt3conv.open(tmp_path / "t.dt") as file:
        file.read(1000)
        os.truncate(tmp_path / "t.dt", 300_000)
        with pytest.raises(OSError, match="shrank") as raised:
            file.read()
        assert raised.value.filename == str(tmp_path / "t.dt")


def test_open_binary_files_are_read_from_where_they_stand_and_left_open(tmp_path):
    source = io.BytesIO(b"junk" + LONG)
    source.seek(4)
    with dt3conv.open(source) as file:
        assert file.read() == LONG_OUT
    assert not source.closed
    with open(tmp_path / "t.dt", "wb") as plain:
        plain.write(LONG)
    with open(tmp_path / "t.dt", "rb") as plain, dt3conv.open(plain) as file:
        assert file.name == plain.name and file.read() == LONG_OUT


def test_streams_that_cannot_seek_are_read_to_their_end():
    read_end, write_end = os.pipe()
    with open(write_end, "wb") as writer:
        writer.write(b"HDR01\x9f")
    with open(read_end, "rb", buffering=0) as pipe, dt3conv.open(pipe) as file:
        assert not file.seekable()
        assert file.read() == b"HDR01\xbb\x00"


def test_written_into_an_open_file_left_open():
    target = io.BytesIO()
    with dt3conv.open(target, "wb") as file:
        assert file.writable() and not file.readable()
        for piece in (LONG[:3], memoryview(LONG)[3:100_000], bytearray(LONG[100_000:])):
            file.write(piece)
        assert file.tell() == len(LONG)
        with pytest.raises(TypeError):
            file.write("text")
        file.flush()
    assert not target.closed and target.getvalue() == LONG_OUT


def test_a_raw_file_that_takes_part_of_each_write():
    class Trickle(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.data += bytes(b[:7])
            return min(len(b), 7)

    target = Trickle()
    with dt3conv.open(target, "wb") as file:
        file.write(LONG[:1000])
    assert bytes(target.data) == dt3conv.convert(LONG[:1000])


def test_exclusive_creation(tmp_path):
    with dt3conv.open(tmp_path / "t.dt3", "xb") as file:
        file.write(b"HDR01")
    assert (tmp_path / "t.dt3").read_bytes() == b"HDR01\x00\x00"
    with pytest.raises(FileExistsError):
        dt3conv.open(tmp_path / "t.dt3", "x")


def test_closed_files_refuse_calls(tmp_path):
    (tmp_path / "t.dt").write_bytes(b"HDR01")
    file = dt3conv.open(tmp_path / "t.dt")
    file.close()
    file.close()
    for call in (file.read, file.readline, lambda: file.seek(0), file.readable):
        with pytest.raises(ValueError):
            call()
    writer = dt3conv.open(tmp_path / "t.dt3", "wb")
    writer.close()
    with pytest.raises(ValueError):
        writer.write(b"x")


def test_a_reader_cannot_write_nor_a_writer_read(tmp_path):
    (tmp_path / "t.dt").write_bytes(b"HDR01")
    with dt3conv.open(tmp_path / "t.dt") as file, pytest.raises(io.UnsupportedOperation):
        file.write(b"x")
    with dt3conv.open(tmp_path / "t.dt3", "wb") as file, pytest.raises(io.UnsupportedOperation):
        file.read()


@pytest.mark.parametrize("mode", ["rt", "wt", "ab", "r+b", "", "rw"])
def test_other_modes_are_refused(tmp_path, mode):
    with pytest.raises(ValueError, match="mode"):
        dt3conv.open(tmp_path / "t.dt", mode)


@pytest.mark.parametrize("wrong", [5, None, 1.5, ["t.dt"]], ids=repr)
def test_wrong_types(wrong):
    with pytest.raises(TypeError):
        dt3conv.open(wrong)


def test_missing_file_and_folder(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        dt3conv.open(tmp_path / "gone.dt")
    assert str(raised.value.filename) == str(tmp_path / "gone.dt")
    with pytest.raises(IsADirectoryError):
        dt3conv.open(tmp_path)
    with pytest.raises(IsADirectoryError):
        dt3conv.open(tmp_path, "wb")


def test_no_permission(shared_folder):
    (shared_folder / "secret.dt").write_bytes(b"HDR01")
    (shared_folder / "secret.dt").chmod(0o000)
    (shared_folder / "closed").mkdir(mode=0o555)
    done = run_unprivileged(
        """
import sys, dt3conv
for name, mode in ((sys.argv[1], "rb"), (sys.argv[2], "wb")):
    try:
        dt3conv.open(name, mode)
    except PermissionError as error:
        print(error.errno, error.filename)
""",
        shared_folder / "secret.dt",
        shared_folder / "closed" / "t.dt3",
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        f"{errno.EACCES} {shared_folder / 'secret.dt'}",
        f"{errno.EACCES} {shared_folder / 'closed' / 't.dt3'}",
    ]


def test_a_full_disk_raises_on_write_or_close():
    with pytest.raises(OSError) as raised:
        with dt3conv.open("/dev/full", "wb") as file:
            file.write(b"HDR01\x41")
    assert raised.value.errno == errno.ENOSPC
    assert file.closed
    with pytest.raises(OSError) as raised:
        with dt3conv.open("/dev/full", "wb") as file:
            file.write(LONG)
    assert raised.value.errno == errno.ENOSPC
