// Writes benchmark input: make_data random|text SIZE FILE.
//   random: uniformly random bytes, the worst case for branch prediction;
//   text:   about 85% printable bytes, 10% control-code tokens and 5% packed
//           and short-code tokens, each token with its operand.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::uint64_t state = 0x9E3779B97F4A7C15ULL;

std::uint64_t next_random() {  // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

unsigned char random_byte(unsigned low, unsigned high) {
    return static_cast<unsigned char>(low + next_random() % (high - low + 1));
}

}  // namespace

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
    std::vector<unsigned char> block;
    unsigned long long written = 0;
    while (written < size) {
        block.clear();
        while (block.size() < (1U << 20)) {
            if (!text) {
                block.push_back(static_cast<unsigned char>(next_random()));
                continue;
            }
            const auto pick = next_random() % 100;
            if (pick < 85) {
                block.push_back(random_byte(0x20, 0x7E));
            } else if (pick < 95) {
                block.push_back(random_byte(0x00, 0x1F));
                block.push_back(random_byte(0x00, 0xFF));
            } else {
                block.push_back(random_byte(0x80, 0xBF));
                block.push_back(random_byte(0x00, 0xFF));
            }
        }
        const auto count =
            static_cast<std::size_t>(size - written < block.size() ? size - written : block.size());
        if (std::fwrite(block.data(), 1, count, out) != count) {
            std::perror(argv[3]);
            return 1;
        }
        written += count;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
