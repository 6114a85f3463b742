// Writes benchmark input: make_data random|text SIZE FILE (the kinds are
// described in bench_data.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_data.h"

int main(int argc, char* argv[]) {
    if (argc != 4 || (std::strcmp(argv[1], "random") != 0 && std::strcmp(argv[1], "text") != 0)) {
        (void)std::fprintf(stderr, "usage: bench_make_data random|text SIZE FILE\n");
        return 2;
    }
    const bool text = std::strcmp(argv[1], "text") == 0;
    const unsigned long long size = std::strtoull(argv[2], nullptr, 10);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    BenchRandom random;
    std::vector<unsigned char> block;
    unsigned long long written = 0;
    while (written < size) {
        block.clear();
        // The generator carries on from block to block, so the file is a prefix of one continuous
        // stream. A text block may reach 1048577 bytes; the extra operand byte is written too,
        // keeping tokens whole across blocks.
        append_data(random, text, 1U << 20, block);
        // Cuts the last block to what is left: a random SIZE of 1500000 writes 1048576 bytes, then
        // 451424.
        const auto count =
            static_cast<std::size_t>(size - written < block.size() ? size - written : block.size());
        if (std::fwrite(block.data(), 1, count, out) != count) {
            std::perror(argv[3]);
            return 1;
        }
        written += count;
    }
    // Closing flushes what stdio still buffers, so a write error may first show here.
    return std::fclose(out) == 0 ? 0 : 1;
}
