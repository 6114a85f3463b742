"""Threads with converters of their own: outputs exact."""

import random
import threading

import dt3conv

THREADS = 8


def test_threads_with_converters_of_their_own():
    rng = random.Random(11)
    inputs = [rng.randbytes(3 << 20) + bytes([0x9F]) for _ in range(THREADS)]
    expected = [dt3conv.convert(data) for data in inputs]
    results = [None] * THREADS
    whole_calls = [[] for _ in range(THREADS)]
    start = threading.Barrier(THREADS)

    def work(index):
        # Pieces of sizes of the thread's own, whole calls between them.
        piece_rng = random.Random(index)
        data = memoryview(inputs[index])
        converter = dt3conv.Converter()
        out, position = [], 0
        start.wait()
        while position < len(data):
            size = piece_rng.randrange(1, 200_000)
            out.append(converter.convert(data[position : position + size]))
            position += size
            # A whole call on the same buffer meanwhile: its first bytes are
            # those of the whole conversion.
            whole_calls[index].append(dt3conv.convert(data[:size])[:size] == expected[index][:size] or size <= 5)
        out.append(converter.finish())
        results[index] = b"".join(out)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert [results[i] == expected[i] for i in range(THREADS)] == [True] * THREADS
    assert all(all(calls) and calls for calls in whole_calls)
