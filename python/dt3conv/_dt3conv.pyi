# Types of the extension module over libdt3conv; the package dt3conv
# re-exports convert and Converter.
from typing import Final, Tuple, final

from _typeshed import ReadableBuffer, StrOrBytesPath, WriteableBuffer

__version__: Final[str]
kernel: Final[str]

DT3_ERROR_ARGUMENT: Final[int]
DT3_ERROR_NO_ROOM: Final[int]
DT3_ERROR_FINISHED: Final[int]
DT3_ERROR_MEMORY: Final[int]
DT3_ERROR_SYSTEM: Final[int]
DT3_ERROR_SAME_FILE: Final[int]
DT3_ERROR_NOT_REGULAR: Final[int]
DT3_ERROR_CHANGED: Final[int]
DT3_ERROR_OPTIONS: Final[int]
DT3_FILE_WHOLE: Final[int]
DT3_FILE_SYNC: Final[int]
DT3_FILE_NO_THREADS: Final[int]
DT3_SIDE_NONE: Final[int]
DT3_SIDE_INPUT: Final[int]
DT3_SIDE_OUTPUT: Final[int]

def convert(data: ReadableBuffer, /) -> bytes: ...
@final
class Converter:
    def __new__(cls) -> Converter: ...
    def convert(self, data: ReadableBuffer, /) -> bytes: ...
    def finish(self) -> bytes: ...
    def _convert_into(self, data: ReadableBuffer, out: WriteableBuffer, /) -> int: ...

def _convert_file(
    source: StrOrBytesPath, target: StrOrBytesPath, flags: int, /
) -> Tuple[int, int, int, int, int, int, str]: ...
