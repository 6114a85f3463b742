"""convert and Converter: the format's cases, every kind of bytes-like
input, the end of a stream, wrong types, and random streams split at random
points against the whole and against the dt3conv program."""

import array
import mmap
import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import dt3conv
from conftest import FORMAT_CASES, by_name, program_conversion


@pytest.mark.parametrize("given_bytes, expected", by_name(FORMAT_CASES))
def test_format_case_whole(given_bytes, expected):
    assert dt3conv.convert(given_bytes) == expected


@pytest.mark.parametrize("given_bytes, expected", by_name(FORMAT_CASES))
def test_format_case_in_one_byte_pieces(given_bytes, expected):
    converter = dt3conv.Converter()
    pieces = [converter.convert(given_bytes[i : i + 1]) for i in range(len(given_bytes))]
    # Nothing is held back: each byte of a piece is out at once.
    assert all(len(piece) == 1 for piece in pieces)
    assert b"".join(pieces) + converter.finish() == expected


# The mixed case's input, in every kind of object the buffer protocol gives.
MIXED = bytes.fromhex("48 44 52 30 31 41 05 07 9F 10 A9 22 C5")
MIXED_OUT = bytes.fromhex("48 44 52 30 31 41 05 07 BB 10 C1 22 C5")


def bytes_likes():
    """The mixed input as bytes, bytearray, memoryview (also a slice of a
    larger buffer), array and mmap."""
    mapped = mmap.mmap(-1, len(MIXED))
    mapped.write(MIXED)
    return [
        pytest.param(MIXED, id="bytes"),
        pytest.param(bytearray(MIXED), id="bytearray"),
        pytest.param(memoryview(b"xx" + MIXED + b"yy")[2:-2], id="memoryview slice"),
        pytest.param(array.array("B", MIXED), id="array of bytes"),
        pytest.param(memoryview(MIXED).cast("B", [len(MIXED)]), id="cast memoryview"),
        pytest.param(mapped, id="mmap"),
    ]


@pytest.mark.parametrize("data", bytes_likes())
def test_any_bytes_like_object(data):
    assert dt3conv.convert(data) == MIXED_OUT
    converter = dt3conv.Converter()
    assert converter.convert(data) + converter.finish() == MIXED_OUT


def test_multi_byte_items_are_read_as_their_bytes():
    data = array.array("H", [0x4448, 0x3052, 0x9F31, 0x0510])
    assert dt3conv.convert(data) == dt3conv.convert(data.tobytes())


@pytest.mark.parametrize("wrong", ["HDR01", 5, None, [0x48], 1.5], ids=repr)
def test_wrong_types(wrong):
    with pytest.raises(TypeError):
        dt3conv.convert(wrong)
    converter = dt3conv.Converter()
    with pytest.raises(TypeError):
        converter.convert(wrong)
    # The converter is untouched by the refusal.
    assert converter.convert(MIXED) + converter.finish() == MIXED_OUT


def test_converter_takes_no_arguments():
    with pytest.raises(TypeError):
        dt3conv.Converter(1)


def test_a_non_contiguous_buffer_is_refused():
    with pytest.raises((TypeError, BufferError)):
        dt3conv.convert(memoryview(MIXED)[::2])


def test_after_finish_more_input_raises():
    converter = dt3conv.Converter()
    converter.convert(MIXED)
    assert converter.finish() == b""
    for call in (lambda: converter.convert(b"\x41"), lambda: converter.convert(b""), converter.finish):
        with pytest.raises(ValueError, match="finished"):
            call()


def test_empty_pieces_change_nothing():
    converter = dt3conv.Converter()
    out = converter.convert(b"") + converter.convert(MIXED[:7]) + converter.convert(b"")
    assert out + converter.convert(MIXED[7:]) + converter.finish() == MIXED_OUT


def test_large_stream_in_random_pieces():
    # Larger than the library's windows and blocks, in pieces of every size
    # from 1 byte to over 1 MiB.
    rng = random.Random(5)
    data = rng.randbytes(5 << 20)
    converter = dt3conv.Converter()
    out, position = [], 0
    while position < len(data):
        size = rng.choice([1, 2, 3, 63, 64, 65, 4096, 65537, 1 << 20]) + rng.randrange(3)
        out.append(converter.convert(memoryview(data)[position : position + size]))
        position += size
    out.append(converter.finish())
    assert b"".join(out) == dt3conv.convert(data)


@st.composite
def split_streams(draw):
    """Random data and random points to split it at."""
    data = draw(st.binary(max_size=3000))
    points = sorted(draw(st.lists(st.integers(0, len(data)), max_size=12)))
    return data, points


@settings(max_examples=300, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(split_streams())
def test_split_stream_equals_whole_and_program(shared_folder, stream):
    data, points = stream
    converter = dt3conv.Converter()
    bounds = [0, *points, len(data)]
    pieces = [converter.convert(data[start:end]) for start, end in zip(bounds, bounds[1:])]
    whole = dt3conv.convert(data)
    assert b"".join(pieces) + converter.finish() == whole
    assert whole == program_conversion(shared_folder, data)
