// The benchmark's input data, shared by bench_make_data (files) and
// bench_kernels (memory): the same bytes for the same kind and length.
//   random: uniformly random bytes, the worst case for branch prediction;
//   text:   about 85% printable bytes, 10% control-code tokens and 5% packed
//           and short-code tokens, each token with its operand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A xorshift64* generator with a fixed seed.
struct BenchRandom {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
};

inline std::uint64_t next_random(BenchRandom& random) {
    random.state ^= random.state >> 12;
    random.state ^= random.state << 25;
    random.state ^= random.state >> 27;
    return random.state * 0x2545F4914F6CDD1DULL;
}

inline unsigned char random_byte(BenchRandom& random, unsigned low, unsigned high) {
    return static_cast<unsigned char>(low + next_random(random) % (high - low + 1));
}

// Appends data of the given kind to `bytes` until it holds at least
// `length` bytes; a text token may end one byte past it. Calls that go on
// with the same `random` continue the same stream.
inline void append_data(BenchRandom& random, bool text, std::size_t length,
                        std::vector<unsigned char>& bytes) {
    while (bytes.size() < length) {
        if (!text) {
            bytes.push_back(static_cast<unsigned char>(next_random(random)));
            continue;
        }
        const auto pick = next_random(random) % 100;
        if (pick < 85) {
            bytes.push_back(random_byte(random, 0x20, 0x7E));
        } else if (pick < 95) {
            bytes.push_back(random_byte(random, 0x00, 0x1F));
            bytes.push_back(random_byte(random, 0x00, 0xFF));
        } else {
            bytes.push_back(random_byte(random, 0x80, 0xBF));
            bytes.push_back(random_byte(random, 0x00, 0xFF));
        }
    }
}
