#include "token_kernel.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "token_format.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
#include <arm_neon.h>
#endif

// Every version works on blocks of 64 bytes, one bit per byte in a 64-bit
// mask (bit i for byte i), and finishes the last part block a byte at a time.
// Which byte of a block is an operand follows from the mask of its bytes that
// take an operand as leads and from the state before the block, with no loop
// over the bytes: see taking_leads. The versions differ only in how they
// build that mask and rewrite the leads from it.
namespace {

constexpr std::size_t BLOCK = 64;
constexpr std::uint64_t EVEN_BITS = 0x5555555555555555;
constexpr std::uint64_t ODD_BITS = ~EVEN_BITS;

// Takes `takes`, the mask of the bytes of a block that take an operand if
// they are leads (0x00-0x1F, 0x80-0xBF), and the state before the block.
// Returns the mask of the leads that take an operand; sets `state` to the
// state after the block. The operands of the block are then
// (result << 1) | (state before).
//
// A byte is an operand exactly when it follows a lead that takes one. So in a
// run of such bytes leads and operands alternate from the run's first lead,
// and the byte after any other byte is a lead: the leads of a run are its
// bytes of the same parity as its first byte. Adding the first bit of every
// run that starts at an odd bit clears those runs and leaves the others; one
// addition thus tells the parity of every run apart, whatever its length.
std::uint64_t taking_leads(std::uint64_t takes, TokenState& state) {
    const std::uint64_t carry = state;  // byte 0 is an operand: not part of a run
    const std::uint64_t runs = takes & ~carry;
    const std::uint64_t starts = runs & ~(runs << 1);
    const std::uint64_t sum = runs + (starts & ODD_BITS);  // wraps: the top carry is not needed
    const std::uint64_t taking = ((sum & runs) & EVEN_BITS) | ((runs & ~sum) & ODD_BITS);
    state = static_cast<TokenState>(taking >> 63);
    return taking;
}

// The byte at a time loop: the last part block of every version.
TokenState rewrite_bytes(const unsigned char* in, unsigned char* out, std::size_t count,
                         TokenState state) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char byte = in[i];
        if (state == NEXT_IS_OPERAND) {
            out[i] = byte;
            state = NEXT_IS_LEAD;
        } else {
            out[i] = rewrite_lead(byte);
            state = takes_operand(byte) ? NEXT_IS_OPERAND : NEXT_IS_LEAD;
        }
    }
    return state;
}

// Portable version: eight bytes at a time in 64-bit words, byte i of a word
// being the byte at offset i whatever the processor's byte order. Work is
// done on bit 7 of each byte (HIGH): shifting a word left by 1 or 2 brings
// bits 6 and 5 of each byte there, and no carry crosses into the next byte.

constexpr std::uint64_t HIGH = 0x8080808080808080;
// Bit 7 of byte i to bit 56 + i: no two products overlap, so nothing carries.
constexpr std::uint64_t GATHER = 0x0002040810204081;

std::uint64_t load_word(const unsigned char* bytes) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, sizeof word);
    } else {
        for (std::size_t i = 8; i-- > 0;) {
            word = (word << 8) | bytes[i];
        }
    }
    return word;
}

void store_word(unsigned char* bytes, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &word, sizeof word);
    } else {
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>(word >> (8 * i));
        }
    }
}

// Bit 7 set in each byte of `word` that takes no operand as a lead: bit 6 set,
// or bits 7 and 5 being 0 and 1 (0x20-0x7F, 0xC0-0xFF).
std::uint64_t takes_none_high(std::uint64_t word) {
    return ((word << 1) | ((word << 2) & ~word)) & HIGH;
}

// Bit 7 of each byte of `bits` set: the 8-bit value with bit i for byte i.
constexpr std::uint64_t spread_high(unsigned bits) {
    std::uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i) {
        word |= static_cast<std::uint64_t>((bits >> i) & 1U) << (8 * i + 7);
    }
    return word;
}

struct SpreadTable {
    std::uint64_t high[256];
};

constexpr SpreadTable make_spread_table() {
    SpreadTable table{};
    for (unsigned bits = 0; bits < 256; ++bits) {
        table.high[bits] = spread_high(bits);
    }
    return table;
}

constexpr SpreadTable SPREAD = make_spread_table();

// Rewrites the leads of `word` marked in `taking_high` (bit 7 of each lead
// that takes an operand). Those of them with bit 7 set are the packed and
// short codes: a packed code 100fffgg becomes itself plus its fff bits, a
// short code 101xxyyy loses its xx bits and gains 0x20 (bits 5 and 6 swap).
std::uint64_t rewrite_word(std::uint64_t word, std::uint64_t taking_high) {
    const std::uint64_t coded = taking_high & word;
    const std::uint64_t short_code = coded & (word << 2);
    const std::uint64_t packed = coded ^ short_code;
    const std::uint64_t fff = (packed >> 2) - (packed >> 5);         // 0x1C in each packed code
    const std::uint64_t xx = (short_code >> 2) - (short_code >> 4);  // 0x18 in each short code
    return (word & ~xx) + (word & fff) + (short_code >> 2);
}

}  // namespace

// 64-bit words beat a byte loop, with or without a table, several times over
// (bench/README.md). Each word is loaded once per block and kept: the
// compiler must assume that the stores to `out` may alias `in`, so loading
// the words again for the rewrite would cost a third of the speed.
TokenState rewrite_block_portable(const unsigned char* in, unsigned char* out, std::size_t count,
                                  TokenState state) {
    std::size_t done = 0;
    for (; count - done >= BLOCK; done += BLOCK) {
        std::uint64_t words[8];
        std::uint64_t takes_none = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            words[k] = load_word(in + done + 8 * k);
            takes_none |= ((takes_none_high(words[k]) * GATHER) >> 56) << (8 * k);
        }
        const std::uint64_t taking = taking_leads(~takes_none, state);
        for (std::size_t k = 0; k < 8; ++k) {
            store_word(out + done + 8 * k,
                       rewrite_word(words[k], SPREAD.high[(taking >> (8 * k)) & 0xFF]));
        }
    }
    return rewrite_bytes(in + done, out + done, count - done, state);
}

#if defined(__x86_64__) || defined(_M_X64)
namespace {

// SSE2, the x86-64 baseline: 16 bytes a vector, 4 vectors a block. There
// are no byte shifts: x + x shifts each byte left by one.
//
// The leads that take an operand come back from taking_leads as bits; each
// 16 of them are spread to bytes by unpacking the 16-bit value until byte i
// of the vector holds byte i / 8 of it, then testing bit i % 8.
TokenState rewrite_block_sse2(const unsigned char* in, unsigned char* out, std::size_t count,
                              TokenState state) {
    const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i fff = _mm_set1_epi8(0x1C);
    const __m128i xx = _mm_set1_epi8(0x18);
    const __m128i short_delta = _mm_set1_epi8(0x20);
    std::size_t done = 0;
    for (; count - done >= BLOCK; done += BLOCK) {
        __m128i bytes[4];
        __m128i shifted[4];  // bit 5 of each byte in bit 7
        std::uint64_t takes = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            bytes[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 16 * k));
            const __m128i bit6 = _mm_add_epi8(bytes[k], bytes[k]);
            shifted[k] = _mm_add_epi8(bit6, bit6);
            // No operand: bit 6 set, or bit 7 clear and bit 5 set.
            const __m128i none = _mm_or_si128(bit6, _mm_andnot_si128(bytes[k], shifted[k]));
            const auto mask = static_cast<std::uint16_t>(_mm_movemask_epi8(none));
            takes |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(~mask)) << (16 * k);
        }
        const std::uint64_t taking = taking_leads(takes, state);
        for (std::size_t k = 0; k < 4; ++k) {
            __m128i spread = _mm_cvtsi32_si128(static_cast<int>((taking >> (16 * k)) & 0xFFFF));
            spread = _mm_unpacklo_epi8(spread, spread);
            spread = _mm_unpacklo_epi16(spread, spread);
            spread = _mm_unpacklo_epi32(spread, spread);
            const __m128i lead = _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
            // Leads with bit 7 set that take an operand: the packed and short codes.
            const __m128i coded =
                _mm_and_si128(lead, _mm_cmplt_epi8(bytes[k], _mm_setzero_si128()));
            const __m128i is_short = _mm_cmplt_epi8(shifted[k], _mm_setzero_si128());
            const __m128i short_code = _mm_and_si128(coded, is_short);
            const __m128i packed = _mm_andnot_si128(is_short, coded);
            // As rewrite_word: packed + fff bits; short - xx bits + 0x20.
            __m128i result = _mm_andnot_si128(_mm_and_si128(short_code, xx), bytes[k]);
            result = _mm_add_epi8(result, _mm_and_si128(_mm_and_si128(packed, fff), bytes[k]));
            result = _mm_add_epi8(result, _mm_and_si128(short_code, short_delta));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 16 * k), result);
        }
    }
    return rewrite_bytes(in + done, out + done, count - done, state);
}

// AVX2: as SSE2 with 32 bytes a vector, and a byte shuffle to spread the bits.
__attribute__((target("avx2"))) TokenState rewrite_block_avx2(const unsigned char* in,
                                                              unsigned char* out, std::size_t count,
                                                              TokenState state) {
    const __m256i bit =
        _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                         32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    // Byte i takes byte i / 8 of the 32 bits, which every 128-bit lane holds.
    const __m256i which = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                           2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i fff = _mm256_set1_epi8(0x1C);
    const __m256i xx = _mm256_set1_epi8(0x18);
    const __m256i short_delta = _mm256_set1_epi8(0x20);
    std::size_t done = 0;
    for (; count - done >= BLOCK; done += BLOCK) {
        __m256i bytes[2];
        __m256i shifted[2];
        std::uint64_t takes = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            bytes[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done + 32 * k));
            const __m256i bit6 = _mm256_add_epi8(bytes[k], bytes[k]);
            shifted[k] = _mm256_add_epi8(bit6, bit6);
            const __m256i none = _mm256_or_si256(bit6, _mm256_andnot_si256(bytes[k], shifted[k]));
            const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(none));
            takes |= static_cast<std::uint64_t>(~mask) << (32 * k);
        }
        const std::uint64_t taking = taking_leads(takes, state);
        for (std::size_t k = 0; k < 2; ++k) {
            const auto bits = static_cast<std::uint32_t>(taking >> (32 * k));
            const __m256i spread =
                _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), which);
            const __m256i lead = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
            const __m256i zero = _mm256_setzero_si256();
            const __m256i coded = _mm256_and_si256(lead, _mm256_cmpgt_epi8(zero, bytes[k]));
            const __m256i is_short = _mm256_cmpgt_epi8(zero, shifted[k]);
            const __m256i short_code = _mm256_and_si256(coded, is_short);
            const __m256i packed = _mm256_andnot_si256(is_short, coded);
            __m256i result = _mm256_andnot_si256(_mm256_and_si256(short_code, xx), bytes[k]);
            result =
                _mm256_add_epi8(result, _mm256_and_si256(_mm256_and_si256(packed, fff), bytes[k]));
            result = _mm256_add_epi8(result, _mm256_and_si256(short_code, short_delta));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done + 32 * k), result);
        }
    }
    return rewrite_bytes(in + done, out + done, count - done, state);
}

constexpr KernelVersion KERNELS[] = {
    {"portable", rewrite_block_portable},
    {"sse2", rewrite_block_sse2},
    {"avx2", rewrite_block_avx2},
};

// True when the processor has AVX2 and the system saves the 256-bit
// registers on a switch (OSXSAVE, and XCR0 with the SSE and AVX states). Asked
// of cpuid and xgetbv directly: the compiler's own test runs a start-up
// constructor in every process, whether it converts anything or not, and is
// missing from some C runtimes.
bool processor_runs_avx2() {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) {
        return false;
    }
    unsigned low = 0;
    unsigned high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    constexpr unsigned SSE_AND_AVX_STATE = 0x6;
    if ((low & SSE_AND_AVX_STATE) != SSE_AND_AVX_STATE) {
        return false;
    }
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
}

std::span<const KernelVersion> processor_kernels() {
    return {KERNELS, processor_runs_avx2() ? 3U : 2U};
}

}  // namespace
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
namespace {

// NEON: 16 bytes a vector, 4 vectors a block. A mask of bytes (0xFF or 0)
// becomes bits by keeping bit i % 8 of byte i and adding neighbours pairwise
// three times; bits become bytes by repeating each 8 bits over 8 bytes and
// testing bit i % 8.
TokenState rewrite_block_neon(const unsigned char* in, unsigned char* out, std::size_t count,
                              TokenState state) {
    const uint8x16_t bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    std::size_t done = 0;
    for (; count - done >= BLOCK; done += BLOCK) {
        uint8x16_t bytes[4];
        uint8x16_t coded[4];  // 0x80-0xBF
        uint8x16_t takes[4];
        for (std::size_t k = 0; k < 4; ++k) {
            bytes[k] = vld1q_u8(in + done + 16 * k);
            coded[k] = vceqq_u8(vandq_u8(bytes[k], vdupq_n_u8(0xC0)), vdupq_n_u8(0x80));
            takes[k] = vandq_u8(vorrq_u8(vcltq_u8(bytes[k], vdupq_n_u8(0x20)), coded[k]), bit);
        }
        const uint8x16_t pairs =
            vpaddq_u8(vpaddq_u8(takes[0], takes[1]), vpaddq_u8(takes[2], takes[3]));
        const uint8x16_t mask = vpaddq_u8(pairs, pairs);
        const std::uint64_t taking =
            taking_leads(vgetq_lane_u64(vreinterpretq_u64_u8(mask), 0), state);
        for (std::size_t k = 0; k < 4; ++k) {
            const auto low = static_cast<std::uint8_t>(taking >> (16 * k));
            const auto high = static_cast<std::uint8_t>(taking >> (16 * k + 8));
            const uint8x16_t lead = vtstq_u8(vcombine_u8(vdup_n_u8(low), vdup_n_u8(high)), bit);
            const uint8x16_t b = bytes[k];
            const uint8x16_t packed = vaddq_u8(b, vandq_u8(b, vdupq_n_u8(0x1C)));
            const uint8x16_t short_code = vorrq_u8(vandq_u8(b, vdupq_n_u8(0xC7)), vdupq_n_u8(0x40));
            const uint8x16_t rewritten =
                vbslq_u8(vtstq_u8(b, vdupq_n_u8(0x20)), short_code, packed);
            vst1q_u8(out + done + 16 * k, vbslq_u8(vandq_u8(lead, coded[k]), rewritten, b));
        }
    }
    return rewrite_bytes(in + done, out + done, count - done, state);
}

}  // namespace
#endif

#if !defined(__x86_64__) && !defined(_M_X64)
namespace {

// Every version of KERNELS runs on every processor of this kind.
constexpr KernelVersion KERNELS[] = {
    {"portable", rewrite_block_portable},
#if defined(__aarch64__) && !defined(__AARCH64EB__)
    {"neon", rewrite_block_neon},
#endif
};

std::span<const KernelVersion> processor_kernels() {
    return KERNELS;
}

}  // namespace
#endif

namespace {

// How many versions of KERNELS, a prefix of it, this processor runs: 0 until
// first asked. Any thread may ask first, and several at once: each asks the
// processor, finds the same count and stores it, and the count leads only to
// constant data, so no order between threads is needed beyond the atomic
// itself (and no guard of a function-local static, which would call on the
// C++ run time).
std::atomic<std::size_t> known_count{0};

}  // namespace

std::span<const KernelVersion> available_kernels() {
    std::size_t count = known_count.load(std::memory_order_relaxed);
    if (count == 0) {
        count = processor_kernels().size();
        known_count.store(count, std::memory_order_relaxed);
    }
    return std::span<const KernelVersion>(KERNELS).first(count);
}

const KernelVersion& chosen_kernel() {
    return available_kernels().back();
}
