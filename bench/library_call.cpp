// bench_library: one timed call of the library over a file's bytes in
// memory, for the Python package's benchmark (bench/python_bench.py) to set
// beside its own calls.
//
// usage: bench_library MODE FILE N
//   buffer         dt3_convert_buffer into an output allocated for the call,
//                  as the package's convert allocates its bytes (the
//                  allocation and its release timed with it);
//   buffer-reused  dt3_convert_buffer into an output already written once;
//   stream         dt3_convert_stream in N-byte pieces, each into the same
//                  N-byte output, then DT3_FINISH;
//   threads        N threads at once, each as buffer on a copy of the bytes
//                  of its own: the wall time from their start to the last
//                  one's end;
//   threads-reused the same, each into an output of its own already written
//                  once, as buffer-reused;
//   write          the conversion written to FILE with its extension
//                  replaced by ".dt3", untimed, for the benchmark to compare
//                  with.
// Prints the seconds of the call; exits with status 1 and a message when
// the file cannot be read or the library fails, 2 on a wrong command line.
#include <dt3conv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads all of the file `name` into `bytes`. Returns false, with a message
// printed, when it cannot be read.
bool read_file(const char* name, std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        (void)std::fprintf(stderr, "bench_library: %s: %s\n", name, std::strerror(errno));
        return false;
    }
    unsigned char block[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed) {
        (void)std::fprintf(stderr, "bench_library: %s: cannot be read\n", name);
        return false;
    }
    return true;
}

// Writes the `size` bytes at `bytes` to the new file `name`. Returns false,
// with a message printed, when any write or the close fails.
bool write_file(const std::string& name, const unsigned char* bytes, std::size_t size) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
        (void)std::fprintf(stderr, "bench_library: %s: %s\n", name.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) {
        (void)std::fprintf(stderr, "bench_library: %s: cannot be written\n", name.c_str());
        return false;
    }
    return true;
}

// Returns the seconds since `start`.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Converts `input` whole into `out` (room for the bound). Returns the
// library's status; `*size` holds the length written.
int convert_whole(const std::vector<unsigned char>& input, unsigned char* out, std::size_t* size) {
    return dt3_convert_buffer(input.data(), input.size(), out,
                              dt3_converted_size_bound(input.size()), size);
}

// Converts `input` in `piece`-byte pieces through one reused output of the
// same size. Returns the last status (DT3_STREAM_END on success) and adds
// the bytes written to `*total`.
int convert_in_pieces(const std::vector<unsigned char>& input, std::size_t piece,
                      std::size_t* total) {
    dt3_converter* converter = dt3_converter_new();
    if (converter == nullptr) {
        return DT3_ERROR_MEMORY;
    }
    std::vector<unsigned char> room(piece);
    int status = DT3_OK;
    for (std::size_t at = 0; at < input.size() && status == DT3_OK; at += piece) {
        dt3_in_buffer in = {
            .src = input.data() + at, .size = std::min(piece, input.size() - at), .pos = 0};
        dt3_out_buffer out = {.dst = room.data(), .size = room.size(), .pos = 0};
        status = dt3_convert_stream(converter, &out, &in, DT3_CONTINUE);
        *total += out.pos;
    }
    dt3_in_buffer end = {.src = input.data(), .size = 0, .pos = 0};
    while (status == DT3_OK) {
        dt3_out_buffer out = {.dst = room.data(), .size = room.size(), .pos = 0};
        status = dt3_convert_stream(converter, &out, &end, DT3_FINISH);
        *total += out.pos;
    }
    dt3_converter_free(converter);
    return status;
}

// Converts `input` into an output allocated for the call, and frees it.
// Returns the library's status.
int convert_into_new(const std::vector<unsigned char>& input) {
    const std::size_t bound = dt3_converted_size_bound(input.size());
    auto* out = static_cast<unsigned char*>(std::malloc(bound));
    std::size_t size = 0;
    const int status = out == nullptr ? DT3_ERROR_MEMORY : convert_whole(input, out, &size);
    std::free(out);
    return status;
}

// Runs `count` threads at once, each converting a copy of `input` of its own
// as convert_into_new does, or with `reused` into an output of its own that
// was written once before. Returns DT3_OK, or the first failure's status;
// `*elapsed` holds the seconds from their start to the last one's end.
int convert_on_threads(const std::vector<unsigned char>& input, std::size_t count, bool reused,
                       double* elapsed) {
    const std::vector<std::vector<unsigned char>> copies(count, input);
    std::vector<std::vector<unsigned char>> outputs(
        reused ? count : 0, std::vector<unsigned char>(dt3_converted_size_bound(input.size())));
    std::vector<int> statuses(count, DT3_OK);
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            std::size_t size = 0;
            statuses[i] = reused ? convert_whole(copies[i], outputs[i].data(), &size)
                                 : convert_into_new(copies[i]);
        });
    }
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    *elapsed = since(start);
    for (const int status : statuses) {
        if (status != DT3_OK) {
            return status;
        }
    }
    return DT3_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        (void)std::fprintf(stderr,
                           "usage: bench_library "
                           "buffer|buffer-reused|stream|threads|threads-reused|write FILE N\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::size_t number = std::strtoull(argv[3], nullptr, 10);
    std::vector<unsigned char> input;
    if (number == 0 || !read_file(argv[2], input)) {
        return number == 0 ? 2 : 1;
    }
    const std::size_t bound = dt3_converted_size_bound(input.size());
    std::size_t size = 0;
    int status = DT3_OK;
    double elapsed = 0;
    if (mode == "buffer") {
        const auto start = std::chrono::steady_clock::now();
        status = convert_into_new(input);
        elapsed = since(start);
    } else if (mode == "threads" || mode == "threads-reused") {
        status = convert_on_threads(input, number, mode == "threads-reused", &elapsed);
    } else if (mode == "buffer-reused" || mode == "write") {
        std::vector<unsigned char> out(bound);
        status = convert_whole(input, out.data(), &size);
        if (mode == "write") {
            std::string name = argv[2];
            name = name.substr(0, name.rfind('.')) + ".dt3";
            return status == DT3_OK && write_file(name, out.data(), size) ? 0 : 1;
        }
        const auto start = std::chrono::steady_clock::now();
        status = convert_whole(input, out.data(), &size);
        elapsed = since(start);
    } else if (mode == "stream") {
        const auto start = std::chrono::steady_clock::now();
        status = convert_in_pieces(input, number, &size);
        elapsed = since(start);
        status = status == DT3_STREAM_END ? DT3_OK : status;
    } else {
        (void)std::fprintf(stderr, "bench_library: unknown mode %s\n", argv[1]);
        return 2;
    }
    if (status != DT3_OK) {
        (void)std::fprintf(stderr, "bench_library: %s\n", dt3_status_text(status));
        return 1;
    }
    if (std::printf("%.6f\n", elapsed) < 0 || std::fflush(stdout) != 0) {
        (void)std::fprintf(stderr, "bench_library: the figure could not be written\n");
        return 1;
    }
    return 0;
}
