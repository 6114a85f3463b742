"""Convert .dt token streams into the .dt3 encoding, at the library's speed.

A .dt stream is a 5-byte header followed by one- and two-byte tokens; its
.dt3 conversion keeps the header and every operand and re-encodes the lead
bytes of packed codes (0x80-0x9F) and short codes (0xA0-0xBF). The module
offers what Python's compression modules offer, over the C library
libdt3conv, which is built into it:

    convert(data)            the conversion of a whole stream in memory
    Converter()              a stream converted in pieces (convert, finish)
    open(file, mode="rb")    a file object: "rb" reads the conversion of a
                             .dt file, "wb" converts what is written into one
    convert_file(source, target, *, whole=True, sync=False)
                             one file into another, as the dt3conv program

Every call that converts releases the GIL while the library works, so that
threads convert in parallel. `kernel` names the block kernel that converts on
this processor, and `__version__` the library's version.

For example, a stream split anywhere converts to the same bytes:

    >>> import dt3conv
    >>> dt3conv.convert(bytes.fromhex("48 44 52 30 31 41 05 07 9F 10 A9"))
    b'HDR01A\\x05\\x07\\xbb\\x10\\xc1\\x00'
    >>> c = dt3conv.Converter()
    >>> c.convert(b"HDR01A\\x05") + c.convert(b"\\x07\\x9f\\x10\\xa9") + c.finish()
    b'HDR01A\\x05\\x07\\xbb\\x10\\xc1\\x00'
"""

from __future__ import annotations

import builtins
import errno
import io
import os
import shutil
import stat
from typing import IO, Any, Optional, Union

from . import _dt3conv
from ._dt3conv import Converter, convert

__all__ = ["convert", "Converter", "open", "ConvertingFile", "convert_file", "kernel"]

__version__: str = _dt3conv.__version__
kernel: str = _dt3conv.kernel

# What open() and ConvertingFile take as a file: a name or an open binary file.
_File = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]

# The most input read from the source of a file in "rb" mode at once, into a
# buffer of the reader's own: small enough to stay in the processor's cache
# while it is converted.
_READ_PIECE = 256 * 1024

# The buffer of a file in "rb" mode, for reads smaller than it.
_BUFFER_SIZE = 128 * 1024


def _input_changed(name: Any) -> OSError:
    """The error of an input that ended before the length it had at open."""
    return OSError(errno.EIO, "File shrank while being read", name)


def _read_into(source: Any, view: memoryview) -> Optional[int]:
    """Reads from `source` into `view`, through readinto where it has one."""
    readinto = getattr(source, "readinto", None)
    if readinto is not None:
        count: Optional[int] = readinto(view)
        return count
    data = source.read(len(view))
    if data is None:
        return None
    view[: len(data)] = data
    return len(data)


def _write_all(target: Any, data: bytes) -> None:
    """Writes all of `data` to `target`, also when it takes a part at a time."""
    view = memoryview(data)
    while view:
        count = target.write(view)
        if count is None or count >= len(view):
            return
        view = view[count:]


class _ConvertingReader(io.RawIOBase):
    """The conversion of a .dt stream read from `source`, a binary file.

    The input ends after `length` bytes when that is known (the length at
    open), else at the end of `source`; a source that ends before `length`
    makes read raise OSError. When `source` can seek, seeking backwards starts
    the conversion again from where it stood at open.
    """

    def __init__(self, source: Any, name: Any, length: Optional[int]) -> None:
        super().__init__()
        self._source = source
        self._name = name
        self._length = length
        self._start = source.tell() if length is not None else None
        self._piece = memoryview(bytearray(_READ_PIECE))
        self._begin()

    def _begin(self) -> None:
        self._converter = Converter()
        self._left = self._length  # input bytes still to read; None: to the end
        self._tail = b""  # the end of the conversion, not yet read
        self._ended = False  # the converter has finished
        self._position = 0  # in the conversion

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._start is not None

    def tell(self) -> int:
        return self._position

    def readinto(self, buffer: Any) -> Optional[int]:
        with memoryview(buffer) as view, view.cast("B") as out:
            count = self._convert_into(out)
        if count is not None:
            self._position += count
        return count

    def _convert_into(self, out: memoryview) -> Optional[int]:
        """Converts into `out` what the source gives; None when a
        non-blocking source has nothing yet."""
        if not out:
            return 0
        if not self._tail and not self._ended:
            want = len(self._piece) if self._left is None else min(len(self._piece), self._left)
            want = min(want, len(out))
            got = _read_into(self._source, self._piece[:want]) if want > 0 else 0
            if got is None:
                return None
            if got > 0:
                if self._left is not None:
                    self._left -= got
                count = self._converter._convert_into(self._piece[:got], out)
                if self._left == 0:
                    self._finish()
                return count
            if self._left:
                raise _input_changed(self._name)
            self._finish()
        count = min(len(self._tail), len(out))
        out[:count] = self._tail[:count]
        self._tail = self._tail[count:]
        return count

    def _finish(self) -> None:
        self._tail = self._converter.finish()
        self._ended = True

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if self._start is None:
            raise io.UnsupportedOperation("the source of this file cannot seek")
        if whence == io.SEEK_CUR:
            offset += self._position
        elif whence == io.SEEK_END:
            while self.read(io.DEFAULT_BUFFER_SIZE):
                pass
            offset += self._position
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence ({whence!r}, should be 0, 1 or 2)")
        if offset < 0:
            raise ValueError(f"negative seek position {offset}")
        # Where a byte lies in the token stream depends on every byte before
        # it: backwards means from the start again.
        if offset < self._position:
            self._source.seek(self._start)
            self._begin()
        while self._position < offset:
            if not self.read(min(io.DEFAULT_BUFFER_SIZE, offset - self._position)):
                break
        return self._position


class ConvertingFile(io.BufferedIOBase):
    """A binary file object over a conversion, as gzip.GzipFile is over gzip.

    In mode "rb" it reads the .dt3 conversion of the .dt stream in `file`;
    the input's length is taken at open, as the dt3conv program takes it, so
    bytes appended later are not read, and an input that shrinks makes read
    raise OSError. In mode "wb" (or "xb") it converts what is written into
    `file`, and close() finishes the conversion.

    `file` is a name (str, bytes or path-like), which is opened and closed
    with the object, or an open binary file, which is left open. The object
    is a context manager and iterates over lines, as binary files do.
    """

    def __init__(self, file: _File, mode: str = "rb") -> None:
        if mode not in ("r", "rb", "w", "wb", "x", "xb"):
            raise ValueError(f"invalid mode: {mode!r} (dt3conv files are binary: 'rb', 'wb' or 'xb')")
        self._mode = mode[0] + "b"
        self._own: Optional[IO[bytes]] = None
        self._buffer: Optional[io.BufferedReader] = None
        self._converter: Optional[Converter] = None
        if isinstance(file, (str, bytes, os.PathLike)):
            self.name: Any = os.fspath(file)
            self._own = builtins.open(file, self._mode, buffering=0 if self._mode == "rb" else -1)
            self._file: IO[bytes] = self._own
        elif hasattr(file, "read") or hasattr(file, "write"):
            self.name = getattr(file, "name", "")
            self._file = file
        else:
            raise TypeError(f"file must be a str, bytes or path-like object, or a binary file, not {type(file).__name__!r}")
        try:
            if self._mode == "rb":
                reader = _ConvertingReader(self._file, self.name, self._input_length())
                self._buffer = io.BufferedReader(reader, _BUFFER_SIZE)
            else:
                self._converter = Converter()
        except BaseException:
            if self._own is not None:
                self._own.close()
            raise

    def _input_length(self) -> Optional[int]:
        """The bytes of input from where the file stands, or None for a stream read to its end.

        A file opened by name has a length only when it is a regular file (a
        FIFO or a device is read to its end); an open file has one when it
        can seek.
        """
        if self._own is not None:
            if not stat.S_ISREG(os.fstat(self._own.fileno()).st_mode):
                return None
        elif not getattr(self._file, "seekable", lambda: False)():
            return None
        start = self._file.tell()
        end = self._file.seek(0, io.SEEK_END)
        self._file.seek(start)
        return max(end - start, 0)

    @property
    def mode(self) -> str:
        return self._mode

    @property
    def closed(self) -> bool:
        return self._buffer is None and self._converter is None

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _reader(self) -> io.BufferedReader:
        self._check_open()
        if self._buffer is None:
            raise io.UnsupportedOperation("not readable: the file was opened for writing")
        return self._buffer

    def readable(self) -> bool:
        self._check_open()
        return self._buffer is not None

    def writable(self) -> bool:
        self._check_open()
        return self._converter is not None

    def seekable(self) -> bool:
        self._check_open()
        return self._buffer is not None and self._buffer.seekable()

    def fileno(self) -> int:
        """The file descriptor of the .dt or .dt3 file itself."""
        return self._file.fileno()

    def read(self, size: Optional[int] = -1) -> bytes:
        return self._reader().read(size)

    def read1(self, size: int = -1) -> bytes:
        return self._reader().read1(size)

    def readinto(self, buffer: Any) -> int:
        return self._reader().readinto(buffer)

    def readinto1(self, buffer: Any) -> int:
        return self._reader().readinto1(buffer)

    def peek(self, size: int = 0) -> bytes:
        return self._reader().peek(size)

    def readline(self, size: Optional[int] = -1) -> bytes:
        return self._reader().readline(size)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        return self._reader().seek(offset, whence)

    def tell(self) -> int:
        self._check_open()
        if self._buffer is not None:
            return self._buffer.tell()
        return self._written

    _written = 0  # input bytes written, in "wb"

    def write(self, data: Any) -> int:
        """Convert `data` (any bytes-like object) into the file; return its length."""
        self._check_open()
        if self._converter is None:
            raise io.UnsupportedOperation("not writable: the file was opened for reading")
        with memoryview(data) as view:
            _write_all(self._file, self._converter.convert(view))
            self._written += view.nbytes
            return view.nbytes

    def flush(self) -> None:
        """Hand what was written to the file's own flush; the conversion holds nothing back."""
        self._check_open()
        if self._converter is not None:
            self._file.flush()

    def close(self) -> None:
        """Finish the conversion of a file written, and close a file that was opened by name.

        Raises what finishing, flushing or closing the file raises (OSError for
        a full disk); the object is closed all the same.
        """
        if self.closed:
            return
        buffer, converter, own = self._buffer, self._converter, self._own
        self._buffer = self._converter = self._own = None
        try:
            if converter is not None:
                _write_all(self._file, converter.finish())
                self._file.flush()
        finally:
            try:
                if buffer is not None:
                    buffer.close()
            finally:
                if own is not None:
                    own.close()

    def __repr__(self) -> str:
        return f"<dt3conv.ConvertingFile name={self.name!r} mode={self._mode!r}{' closed' if self.closed else ''}>"


def open(file: _File, mode: str = "rb") -> ConvertingFile:
    """Open a conversion as a binary file object, as gzip.open does.

    With mode "rb" (the default, or "r"), reading gives the .dt3 conversion of
    the .dt stream in `file`, with the input's length taken at open. With "wb"
    ("w"), or "xb" ("x") to create a new file only, what is written is
    converted into `file` and close() finishes the conversion. `file` is a
    name or an open binary file object; see ConvertingFile.
    """
    return ConvertingFile(file, mode)


def _file_error(status: int, system_error: int, side: int, incomplete: bool, text: str, source: Any,
                target: Any) -> BaseException:
    """The exception of a failed convert_file: `status`, `system_error`,
    `side` and `incomplete` as the library's result gives them, `text` its
    text of the status."""
    if status == _dt3conv.DT3_ERROR_MEMORY:
        return MemoryError()
    if status == _dt3conv.DT3_ERROR_SAME_FILE:
        return shutil.SameFileError(errno.EINVAL, "Source and target are the same file", source, None, target)
    name = target if side == _dt3conv.DT3_SIDE_OUTPUT else source
    # The target is named besides when the input failed after it had been
    # changed: an update in place, left holding part of the conversion.
    other = target if side == _dt3conv.DT3_SIDE_INPUT and incomplete else None
    if status == _dt3conv.DT3_ERROR_SYSTEM and system_error:
        return OSError(system_error, os.strerror(system_error), name, None, other)
    if status == _dt3conv.DT3_ERROR_NOT_REGULAR:
        # A FIFO or a device, which the system would read as a stream, has
        # no error number of its own.
        return OSError(errno.EINVAL, "Not a regular file", name, None, other)
    if status == _dt3conv.DT3_ERROR_CHANGED:
        error = _input_changed(name)
        error.filename2 = other
        return error
    return SystemError(f"dt3conv: the library failed: {text} (status {status})")


def convert_file(
    source: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
    target: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
    *,
    whole: bool = True,
    sync: bool = False,
) -> None:
    """Convert the .dt file `source` into the .dt3 file `target`, as dt3conv does.

    The source must be a regular file and is read up to its length at open.
    With `whole` (the default) the target is written as a temporary beside it
    and renamed over it once whole, so a failure leaves the old target, or
    none, as it was; without, the target is updated in place and cut to the
    length written. With `sync` the target reaches stable storage before the
    call returns. The GIL is released while the library works.

    A failure raises OSError with the errno, strerror and filename of the file
    it was met on (FileNotFoundError, PermissionError, IsADirectoryError and
    the like), and filename2 naming the target when the source failed after
    an update in place had begun, leaving the target incomplete. The same
    file as source and target raises shutil.SameFileError (an OSError) with
    both names.
    """
    source_name = os.fspath(source)
    target_name = os.fspath(target)
    flags = (_dt3conv.DT3_FILE_WHOLE if whole else 0) | (_dt3conv.DT3_FILE_SYNC if sync else 0)
    status, system_error, side, _read, _written, incomplete, text = _dt3conv._convert_file(
        source_name, target_name, flags
    )
    if status != 0:
        raise _file_error(status, system_error, side, bool(incomplete), text, source_name, target_name)
