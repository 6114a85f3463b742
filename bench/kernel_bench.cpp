// Each block kernel this processor runs, alone in memory, beside memcpy of
// the same buffer:
//
//     bench_kernels [SIZE_MIB [RUNS]]      (default 256 MiB, 5 runs)
//
// For random and text-like data (bench_data.h) it rewrites the whole buffer
// in one call per run, the versions and memcpy taking turns, and prints the
// median of each in GB/s (10^9 bytes a second). The versions' outputs are
// compared first: the figures mean nothing if they differ (exit 1). Exits 2
// on a bad call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_data.h"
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

    std::printf("block kernels in memory: %lu MiB buffers, %lu runs each, median GB/s\n", size_mib,
                runs);
    std::printf("%-8s %-10s %8s\n", "data", "version", "GB/s");
    std::vector<unsigned char> in;
    in.reserve(size + 1);
    // Written once before timing, so that no run pays for mapping the pages.
    std::vector<unsigned char> out(size);
    std::vector<unsigned char> first(size);
    for (const bool text : {false, true}) {
        const char* kind = text ? "text" : "random";
        BenchRandom random;
        in.clear();
        append_data(random, text, size, in);
        in.resize(size);

        versions.front().rewrite(in.data(), first.data(), size, NEXT_IS_LEAD);
        for (const KernelVersion& version : versions) {
            version.rewrite(in.data(), out.data(), size, NEXT_IS_LEAD);
            if (out != first) {
                (void)std::fprintf(stderr, "bench_kernels: %s and %s disagree on %s data\n",
                                   version.name, versions.front().name, kind);
                return 1;
            }
        }

        // Times in turn: memcpy, then each version.
        std::vector<std::vector<double>> times(versions.size() + 1);
        for (unsigned long run = 0; run < runs; ++run) {
            times[0].push_back(seconds([&] { std::memcpy(out.data(), in.data(), size); }));
            for (std::size_t v = 0; v < versions.size(); ++v) {
                times[v + 1].push_back(seconds(
                    [&] { versions[v].rewrite(in.data(), out.data(), size, NEXT_IS_LEAD); }));
            }
        }
        for (std::size_t v = 0; v <= versions.size(); ++v) {
            const char* name = v == 0 ? "memcpy" : versions[v - 1].name;
            std::printf("%-8s %-10s %8.2f\n", kind, name,
                        static_cast<double>(size) / median(times[v]) / 1e9);
        }
    }
    return 0;
}
