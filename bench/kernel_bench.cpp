// Each block kernel this processor runs, and the library's buffer and stream
// calls, alone in memory, beside memcpy of the same buffers:
//
//     bench_kernels [SIZE_MIB [RUNS]]      (default 256 MiB, 5 runs)
//
// For random and text-like data (bench_data.h) it rewrites the whole buffer
// in one kernel call per run; converts it with dt3_convert_buffer; and with
// dt3_convert_stream in pieces of 64 KiB and of 4 KiB, each piece's output
// going to its place in the same output buffer (what the stream adds is then
// only its calls). Each run of each of these takes its turn after memcpy's.
// It prints the median of each in GB/s (10^9 bytes a second), then the ratios
// side by side. The outputs are compared first, the kernels' with each other
// and the library's calls' with each other and with the chosen kernel's: the
// figures mean nothing if they differ (exit 1). Exits 2 on a bad call.
#include <dt3conv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bench_data.h"
#include "token_format.h"
#include "token_kernel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds taken by `work`.
template <typename Work>
double seconds(Work work) {
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Reads a whole positive number, or returns 0.
unsigned long parse_count(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' ? value : 0;
}

// Converts `in` into `out` (room for dt3_converted_size_bound) with one
// buffer call. Returns the length written, or 0 when the call fails.
std::size_t convert_buffer(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
    std::size_t size = 0;
    return dt3_convert_buffer(in.data(), in.size(), out.data(), out.size(), &size) == DT3_OK ? size
                                                                                             : 0;
}

// Converts `in` into `out` as convert_buffer, through `converter` (reset
// first) in pieces of `piece` bytes, each into the next `piece` bytes of
// `out`, then a finish into the rest. Returns the length written, or 0 when
// a call fails or leaves part of a piece.
std::size_t convert_stream(dt3_converter* converter, const std::vector<unsigned char>& in,
                           std::vector<unsigned char>& out, std::size_t piece) {
    dt3_converter_reset(converter);
    std::size_t at = 0;
    for (; at < in.size(); at += piece) {
        const std::size_t size = std::min(piece, in.size() - at);
        dt3_in_buffer input = {.src = in.data() + at, .size = size, .pos = 0};
        dt3_out_buffer output = {.dst = out.data() + at, .size = size, .pos = 0};
        if (dt3_convert_stream(converter, &output, &input, DT3_CONTINUE) != DT3_OK ||
            input.pos != size || output.pos != size) {
            return 0;
        }
    }
    dt3_in_buffer end = {.src = in.data(), .size = 0, .pos = 0};
    dt3_out_buffer output = {.dst = out.data() + at, .size = out.size() - at, .pos = 0};
    return dt3_convert_stream(converter, &output, &end, DT3_FINISH) == DT3_STREAM_END
               ? at + output.pos
               : 0;
}

// A way of converting the buffer, timed in turn with the others.
struct Contender {
    std::string name;
    std::size_t piece;  // 0: a kernel alone or the buffer call; else the stream's pieces
    const KernelVersion* kernel;
};

// The library's calls' output equals the header, then the chosen kernel's
// rewriting of the rest as the first byte were a lead, then at most one end
// byte (0x00, a last lead's missing operand).
bool library_output_holds(const std::vector<unsigned char>& in,
                          const std::vector<unsigned char>& out, std::size_t size) {
    const auto header = static_cast<std::size_t>(HEADER_LENGTH);
    std::vector<unsigned char> expected(in.begin(), in.begin() + HEADER_LENGTH);
    expected.resize(in.size() + 1);
    const TokenState after = chosen_kernel().rewrite(in.data() + header, expected.data() + header,
                                                     in.size() - header, NEXT_IS_LEAD);
    expected.resize(after == NEXT_IS_OPERAND ? in.size() + 1 : in.size());
    return size == expected.size() && std::equal(expected.begin(), expected.end(), out.begin());
}

}  // namespace

int main(int argc, char* argv[]) {
    const unsigned long size_mib = argc > 1 ? parse_count(argv[1]) : 256;
    const unsigned long runs = argc > 2 ? parse_count(argv[2]) : 5;
    if (argc > 3 || size_mib == 0 || runs == 0) {
        (void)std::fprintf(stderr, "usage: bench_kernels [SIZE_MIB [RUNS]]\n");
        return 2;
    }
    const std::size_t size = static_cast<std::size_t>(size_mib) << 20;
    const std::span<const KernelVersion> versions = available_kernels();
    std::vector<Contender> contenders;
    for (const KernelVersion& version : versions) {
        contenders.push_back({.name = version.name, .piece = 0, .kernel = &version});
    }
    const std::size_t library = contenders.size();
    contenders.push_back({.name = "buffer", .piece = 0, .kernel = nullptr});
    contenders.push_back({.name = "stream 64K", .piece = std::size_t{64} << 10, .kernel = nullptr});
    contenders.push_back({.name = "stream 4K", .piece = std::size_t{4} << 10, .kernel = nullptr});
    dt3_converter* converter = dt3_converter_new();
    if (converter == nullptr) {
        (void)std::fprintf(stderr, "bench_kernels: no memory for a converter\n");
        return 1;
    }

    std::printf(
        "block kernels and the library's calls in memory: %lu MiB buffers, %lu runs "
        "each, median GB/s (the library's kernel: %s)\n",
        size_mib, runs, dt3_kernel_name());
    std::printf("%-8s %-10s %8s\n", "data", "version", "GB/s");
    std::vector<unsigned char> in;
    in.reserve(size + 1);
    // Written once before timing, so that no run pays for mapping the pages.
    std::vector<unsigned char> out(dt3_converted_size_bound(size));
    std::vector<unsigned char> first(size);
    std::vector<std::string> ratios;
    for (const bool text : {false, true}) {
        const char* kind = text ? "text" : "random";
        BenchRandom random;
        in.clear();
        append_data(random, text, size, in);
        in.resize(size);

        // Correctness first: the kernels against the first, the buffer call
        // against the chosen kernel, each stream against the buffer call.
        versions.front().rewrite(in.data(), first.data(), size, NEXT_IS_LEAD);
        for (const Contender& contender : contenders) {
            bool same = false;
            if (contender.kernel != nullptr) {
                contender.kernel->rewrite(in.data(), out.data(), size, NEXT_IS_LEAD);
                same = std::equal(first.begin(), first.end(), out.begin());
            } else {
                const std::size_t written =
                    contender.piece == 0 ? convert_buffer(in, out)
                                         : convert_stream(converter, in, out, contender.piece);
                same = library_output_holds(in, out, written);
            }
            if (!same) {
                (void)std::fprintf(stderr, "bench_kernels: %s gives other bytes on %s data\n",
                                   contender.name.c_str(), kind);
                return 1;
            }
        }

        // Times in turn: memcpy, then each contender.
        std::vector<std::vector<double>> times(contenders.size() + 1);
        for (unsigned long run = 0; run < runs; ++run) {
            times[0].push_back(seconds([&] { std::memcpy(out.data(), in.data(), size); }));
            for (std::size_t c = 0; c < contenders.size(); ++c) {
                const Contender& contender = contenders[c];
                times[c + 1].push_back(seconds([&] {
                    if (contender.kernel != nullptr) {
                        contender.kernel->rewrite(in.data(), out.data(), size, NEXT_IS_LEAD);
                    } else if (contender.piece == 0) {
                        (void)convert_buffer(in, out);
                    } else {
                        (void)convert_stream(converter, in, out, contender.piece);
                    }
                }));
            }
        }
        std::vector<double> medians;
        for (std::size_t c = 0; c <= contenders.size(); ++c) {
            medians.push_back(median(times[c]));
            std::printf("%-8s %-10s %8.2f\n", kind,
                        c == 0 ? "memcpy" : contenders[c - 1].name.c_str(),
                        static_cast<double>(size) / medians.back() / 1e9);
        }
        // Of memcpy's speed: the chosen kernel and the buffer call; of the
        // buffer call's time: each stream.
        const double memcpy_time = medians[0];
        const double kernel_time = medians[versions.size()];
        const double buffer_time = medians[library + 1];
        char line[160];
        (void)std::snprintf(line, sizeof line, "%-8s %16.2f %16.2f %16.2f %16.2f %16.2f", kind,
                            memcpy_time / kernel_time, memcpy_time / buffer_time,
                            buffer_time / kernel_time, medians[library + 2] / buffer_time,
                            medians[library + 3] / buffer_time);
        ratios.emplace_back(line);
    }
    dt3_converter_free(converter);
    std::printf(
        "ratios: of memcpy's speed, the chosen kernel's and the buffer call's; of the "
        "buffer call's time, the kernel's and the streams'\n");
    std::printf("%-8s %16s %16s %16s %16s %16s\n", "data", "kernel/memcpy", "buffer/memcpy",
                "time buf/kernel", "time 64K/buffer", "time 4K/buffer");
    for (const std::string& line : ratios) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
