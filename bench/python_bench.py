"""The Python package's speed beside the library's own calls, side by side.

usage: python_bench.py TOOLS DIR SIZE_MIB ROUNDS

Run by bench/python.sh with the installed package's Python. TOOLS is the
folder of bench_make_data and bench_library, DIR a folder for the data (a
tmpfs, so that files are read from memory). In ROUNDS interleaved rounds,
each figure the median over them:
  - convert of SIZE_MIB MiB beside dt3_convert_buffer on the same bytes, into
    an output that C allocates for the call, as convert does, and one that it
    reuses;
  - Converter in 64 KiB pieces beside dt3_convert_stream in 64 KiB pieces;
  - four threads, each converting a buffer of SIZE_MIB MiB of its own, beside
    one thread converting one: the gain in throughput, 4 * SIZE_MIB MiB over
    the four's wall time against SIZE_MIB MiB over the one's, beside the same
    gain of C's threads, each calling dt3_convert_buffer as convert does,
    into a new output, and into one it reuses;
  - reading a file of 4 * SIZE_MIB MiB through dt3conv.open(...).read(1 MiB)
    in a loop beside reading it through open(...).read(1 MiB).
First, every conversion must equal the library's (bench_library writes it).
"""

import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

import dt3conv

PIECE = 64 * 1024
READ = 1 << 20


def seconds(call):
    """The wall time of call(), in seconds."""
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def in_pieces(data, use=lambda piece: None):
    """Converts `data` through a Converter, in PIECE-byte pieces, handing
    each piece of the conversion to `use` as a stream's user would (by
    default to nothing, as C's reused output)."""
    converter = dt3conv.Converter()
    view = memoryview(data)
    for i in range(0, len(view), PIECE):
        use(converter.convert(view[i : i + PIECE]))
    use(converter.finish())


def four_threads(buffers):
    """Converts each buffer on a thread of its own; returns the wall time
    from their common start to the last one's end."""
    start = threading.Barrier(len(buffers) + 1)

    def work(buffer):
        start.wait()
        dt3conv.convert(buffer)

    threads = [threading.Thread(target=work, args=(buffer,)) for buffer in buffers]
    for thread in threads:
        thread.start()
    start.wait()
    began = time.perf_counter()
    for thread in threads:
        thread.join()
    return time.perf_counter() - began


def read_all(file):
    """Reads `file` to its end, READ bytes a call."""
    while file.read(READ):
        pass


def library(tools, path, what, number):
    """bench_library's seconds for `what` over the file `path`, one run,
    with its number (the piece's size, the threads)."""
    done = subprocess.run([str(tools / "bench_library"), what, str(path), str(number)], capture_output=True,
                          text=True, check=True)
    return float(done.stdout)


def main():
    tools, folder, size_mib, rounds = Path(sys.argv[1]), Path(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    size = size_mib << 20
    rows = {}  # name -> (python figure, C figure) each round

    def add(name, python, c):
        rows.setdefault(name, []).append((python, c))

    kinds = {}
    for kind in ("random", "text"):
        path = folder / f"python-{kind}.dt"
        subprocess.run([str(tools / "bench_make_data"), kind, str(size), str(path)], check=True)
        kinds[kind] = path
    large = folder / "python-large.dt"
    subprocess.run([str(tools / "bench_make_data"), "random", str(4 * size), str(large)], check=True)

    # Correctness first: every call of the package gives the library's bytes.
    for kind, path in kinds.items():
        data = path.read_bytes()
        subprocess.run([str(tools / "bench_library"), "write", str(path), str(PIECE)], check=True)
        expected = path.with_suffix(".dt3").read_bytes()
        with dt3conv.open(path) as file:
            read = file.read()
        pieces = []
        in_pieces(data, pieces.append)
        if not dt3conv.convert(data) == b"".join(pieces) == read == expected:
            sys.exit(f"python_bench: the package's conversions of {kind} data differ from the library's: no figures")

    data = {kind: path.read_bytes() for kind, path in kinds.items()}
    buffers = [bytes(data["random"]) for _ in range(4)]
    random_path = kinds["random"]
    for _ in range(rounds):
        for kind, path in kinds.items():
            add(f"convert, {kind}", seconds(lambda: dt3conv.convert(data[kind])), library(tools, path, "buffer", 1))
            add(f"  C, output reused, {kind}", None, library(tools, path, "buffer-reused", 1))
            add(f"Converter 64 KiB, {kind}", seconds(lambda: in_pieces(data[kind])),
                library(tools, path, "stream", PIECE))
        one = seconds(lambda: dt3conv.convert(buffers[0]))
        add("4 threads, x one's throughput", 4 * one / four_threads(buffers),
            4 * library(tools, random_path, "threads", 1) / library(tools, random_path, "threads", 4))
        add("  C, outputs reused", None,
            4 * library(tools, random_path, "threads-reused", 1) / library(tools, random_path, "threads-reused", 4))
        plain = seconds(lambda: read_all(open(large, "rb")))
        add(f"read {4 * size_mib} MiB, 1 MiB a call", seconds(lambda: read_all(dt3conv.open(large))), plain)

    print(f"python {sys.version.split()[0]}, kernel {dt3conv.kernel}: {size_mib} MiB buffers, median of {rounds} "
          "rounds; seconds, but for the threads' gain; C is the library's call, or read() of open() for the file")
    print(f"{'':34} {'python':>10} {'C':>10} {'python/C':>9}")
    for name, figures in rows.items():
        python = [p for p, _ in figures if p is not None]
        c = statistics.median(c for _, c in figures)
        if not python:
            print(f"{name:34} {'':>10} {c:>10.4f}")
            continue
        median_python = statistics.median(python)
        print(f"{name:34} {median_python:>10.4f} {c:>10.4f} {median_python / c:>9.2f}")
    for path in [*kinds.values(), large]:
        path.unlink()
        path.with_suffix(".dt3").unlink(missing_ok=True)


if __name__ == "__main__":
    main()
