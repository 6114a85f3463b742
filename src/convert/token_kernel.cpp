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
// mask (bit i for byte i), and rewrites the last part block as one more
// block: padded (rewrite_part_block), or through masked loads and stores
// (AVX-512BW).
// Which byte of a block is an operand follows from the mask of its bytes that
// take an operand as leads and from the state before the block, with no loop
// over the bytes: see taking_leads. The versions differ only in how they
// build that mask and rewrite the leads from it.
namespace {

constexpr std::size_t BLOCK = 64;
constexpr std::uint64_t ODD_BITS = 0xAAAAAAAAAAAAAAAA;

// The state between blocks as the block functions carry it: all ones when
// the next byte is an operand, else 0.
std::uint64_t carry_of(TokenState state) {
    return 0 - std::uint64_t{state};
}

TokenState state_of(std::uint64_t carry) {
    return static_cast<TokenState>(carry & 1);
}

// Takes `takes`, the mask of the bytes of a block that take an operand if
// they are leads (0x00-0x1F, 0x80-0xBF), and `carry`, the state before the
// block (carry_of). Returns the mask of the leads that take an operand; sets
// `carry` to the state after the block. The operands of the block are then
// (result << 1) | (carry before & 1).
std::uint64_t taking_leads(std::uint64_t takes, std::uint64_t& carry) {
    // A byte is an operand exactly when it follows a lead that takes one. So
    // in a run of such bytes leads and operands alternate from the run's
    // first lead, and the byte after any other byte is a lead: the leads of a
    // run are its bytes of the same parity as its first byte. Adding the
    // first bit of every run that starts at an odd bit clears those runs and
    // leaves the others; one addition thus tells the parity of every run
    // apart, whatever its length, and an exclusive or with ODD_BITS turns
    // each run into its bits of its first bit's parity.
    //
    // That is done as if byte 0 were a lead, without the state, so that
    // blocks overlap: byte 0 being an operand instead only moves the start
    // of the run that holds it (the trailing ones of `takes`) one byte on,
    // which swaps that run's leads and operands. Only the last few
    // instructions, from that swap on, wait for the block before.
    const std::uint64_t starts = takes & ~(takes << 1);
    const std::uint64_t leads = (takes + (starts & ODD_BITS)) ^ ODD_BITS;  // wraps: no top carry
    const std::uint64_t first_run = takes ^ (takes + 1);  // and the bit after it, not in `takes`
    const std::uint64_t taking = (leads ^ (first_run & carry)) & takes;
    carry = static_cast<std::uint64_t>(static_cast<std::int64_t>(taking) >> 63);
    return taking;
}

// Rewrites the last part block of a version, `count` bytes (fewer than
// BLOCK) from the state `state`, padded to a whole block with 0x00 bytes,
// by `rewrite`, the version itself, in one step of its block loop (a whole
// block has no part block, so this is not called again). Returns the state
// after the part.
TokenState rewrite_part_block(RewriteKernel rewrite, const unsigned char* in, unsigned char* out,
                              std::size_t count, TokenState state) {
    // Each 0x00 after the part is a control code or its operand and swaps
    // the state, so the state after the part follows from the one after the
    // block.
    if (count == 0) {
        return state;
    }
    unsigned char block[BLOCK] = {};
    std::memcpy(block, in, count);
    unsigned char rewritten[BLOCK];
    const TokenState after = rewrite(block, rewritten, BLOCK, state);
    std::memcpy(out, rewritten, count);
    return static_cast<TokenState>(after ^ ((BLOCK - count) & 1));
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
    std::uint64_t carry = carry_of(state);
    std::size_t done = 0;
    for (; count - done >= BLOCK; done += BLOCK) {
        std::uint64_t words[8];
        std::uint64_t takes_none = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            words[k] = load_word(in + done + 8 * k);
            takes_none |= ((takes_none_high(words[k]) * GATHER) >> 56) << (8 * k);
        }
        const std::uint64_t taking = taking_leads(~takes_none, carry);
        for (std::size_t k = 0; k < 8; ++k) {
            store_word(out + done + 8 * k,
                       rewrite_word(words[k], SPREAD.high[(taking >> (8 * k)) & 0xFF]));
        }
    }
    return rewrite_part_block(rewrite_block_portable, in + done, out + done, count - done,
                              state_of(carry));
}

#if defined(__x86_64__) || defined(_M_X64)
namespace {

// The block kernel for SSE2, the x86-64 baseline, as KernelVersion's
// rewrite: 16 bytes a vector, 4 vectors a block.
TokenState rewrite_block_sse2(const unsigned char* in, unsigned char* out, std::size_t count,
                              TokenState state) {
    // There are no byte shifts: x + x shifts each byte left by one. The
    // leads that take an operand come back from taking_leads as bits; each
    // 16 of them are spread to bytes by unpacking the 16-bit value until
    // byte i of the vector holds byte i / 8 of it, then testing bit i % 8.
    const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i fff = _mm_set1_epi8(0x1C);
    const __m128i xx = _mm_set1_epi8(0x18);
    const __m128i short_delta = _mm_set1_epi8(0x20);
    std::uint64_t carry = carry_of(state);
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
        const std::uint64_t taking = taking_leads(takes, carry);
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
    return rewrite_part_block(rewrite_block_sse2, in + done, out + done, count - done,
                              state_of(carry));
}

// What to add to a lead in 0x80-0xBF to rewrite it, by its bits 5-2 (a
// packed code gains its fff bits once more, a short code loses its xx bits
// and gains 0x20), for a byte shuffle: 16 bytes, four times over for the
// 128-bit lanes of the widest vector.
struct CodeDeltas {
    unsigned char bytes[64];
};

constexpr CodeDeltas make_code_deltas() {
    CodeDeltas deltas{};
    for (unsigned i = 0; i < 64; ++i) {
        const auto lead = static_cast<unsigned char>(FIRST_PACKED | ((i % 16) << 2));
        deltas.bytes[i] = static_cast<unsigned char>(rewrite_lead(lead) - lead);
    }
    return deltas;
}

constexpr CodeDeltas CODE_DELTAS = make_code_deltas();

// The rewriting of each lead in 0x80-0xBF adds what CODE_DELTAS has for it:
// its bits 1-0 change nothing.
constexpr bool code_deltas_hold() {
    for (unsigned lead = FIRST_PACKED; lead < FIRST_HIGH; ++lead) {
        const auto byte = static_cast<unsigned char>(lead);
        if (static_cast<unsigned char>(byte + CODE_DELTAS.bytes[(lead >> 2) & 0x0F]) !=
            rewrite_lead(byte)) {
            return false;
        }
    }
    return true;
}
static_assert(code_deltas_hold());

// AVX2: 32 bytes a vector, 2 vectors a block. A byte shuffle spreads the
// bits of the leads that take an operand to bytes, and another looks up in
// CODE_DELTAS what to add to each of them by its bits 5-2 (the right shift
// of 16-bit lanes brings bits of the next byte into bits 7-6, which the mask
// clears).
__attribute__((target("avx2"))) __m256i avx2_load(const unsigned char* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// The mask of the bytes of the block `low`, `high` that take no operand as
// leads: bit 6 set, or bit 7 clear and bit 5 set.
__attribute__((target("avx2"))) std::uint64_t avx2_takes_none(__m256i low, __m256i high) {
    std::uint64_t none = 0;
    for (const __m256i bytes : {high, low}) {
        const __m256i bit6 = _mm256_add_epi8(bytes, bytes);
        const __m256i bit5 = _mm256_add_epi8(bit6, bit6);
        const __m256i high_bits = _mm256_or_si256(bit6, _mm256_andnot_si256(bytes, bit5));
        none = (none << 32) | static_cast<std::uint32_t>(_mm256_movemask_epi8(high_bits));
    }
    return none;
}

// `lead`: 0xFF for each lead that takes an operand, else 0.
__attribute__((target("avx2"))) __m256i avx2_rewrite(__m256i bytes, __m256i lead) {
    const __m256i index = _mm256_and_si256(_mm256_srli_epi16(bytes, 2), _mm256_set1_epi8(0x0F));
    const __m256i deltas = avx2_load(CODE_DELTAS.bytes);
    const __m256i rewritten = _mm256_add_epi8(bytes, _mm256_shuffle_epi8(deltas, index));
    // Bit 7 of lead & byte: a lead that takes an operand, in 0x80-0xBF.
    return _mm256_blendv_epi8(bytes, rewritten, _mm256_and_si256(lead, bytes));
}

// Rewrites the block `low`, `high`, whose mask avx2_takes_none gave, into
// `out`; `carry` as taking_leads.
__attribute__((target("avx2"), always_inline)) inline void avx2_rewrite_block(
    __m256i low, __m256i high, std::uint64_t none, std::uint64_t& carry, unsigned char* out) {
    const __m256i bit =
        _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                         32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    // Byte i of the low vector takes byte i / 8 of the 64 bits, of the high
    // one byte 4 + i / 8; every 128-bit lane holds all 8.
    const __m256i low_bytes = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,
                                               2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i high_bytes = _mm256_add_epi8(low_bytes, _mm256_set1_epi8(4));
    const __m256i taking = _mm256_set1_epi64x(static_cast<long long>(taking_leads(~none, carry)));
    const __m256i low_lead =
        _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(taking, low_bytes), bit), bit);
    const __m256i high_lead =
        _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(taking, high_bytes), bit), bit);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), avx2_rewrite(low, low_lead));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), avx2_rewrite(high, high_lead));
}

// The block kernel for AVX2, as KernelVersion's rewrite: 32 bytes a
// vector, 2 vectors a block.
__attribute__((target("avx2"))) TokenState rewrite_block_avx2(const unsigned char* in,
                                                              unsigned char* out, std::size_t count,
                                                              TokenState state) {
    // Each block's mask is made one block ahead, so that the next block is
    // read and classified while the integer work of this one, which waits on
    // its mask's move from the vector unit, goes on: faster in cache than a
    // block at a time. Every block is read by the same two loads, the first
    // block's too (its rewriting waits for the second turn): with a load of
    // its own for the first block of each call, a stream of small calls from
    // main memory took longer than one call, as if the processor's
    // prefetching, which follows each load's stride, lost it at every call
    // (bench/README.md).
    std::uint64_t carry = carry_of(state);
    const std::size_t blocks = count / BLOCK;
    if (blocks > 0) {
        __m256i low = _mm256_setzero_si256();
        __m256i high = _mm256_setzero_si256();
        std::uint64_t none = 0;
        for (std::size_t k = 0;; ++k) {
            const __m256i next_low = avx2_load(in + k * BLOCK);
            const __m256i next_high = avx2_load(in + k * BLOCK + 32);
            const std::uint64_t next_none = avx2_takes_none(next_low, next_high);
            if (k > 0) {
                avx2_rewrite_block(low, high, none, carry, out + (k - 1) * BLOCK);
            }
            low = next_low;
            high = next_high;
            none = next_none;
            if (k + 1 == blocks) {
                break;
            }
        }
        avx2_rewrite_block(low, high, none, carry, out + (blocks - 1) * BLOCK);
    }
    const std::size_t done = blocks * BLOCK;
    return rewrite_part_block(rewrite_block_avx2, in + done, out + done, count - done,
                              state_of(carry));
}

// AVX-512BW: a block a vector, its masks in mask registers and in 64-bit
// integers, with no moving of bits to bytes. What to add to the leads that
// take an operand comes from a byte shuffle as in AVX2, under their mask
// and zero elsewhere.
__attribute__((target("avx512bw,bmi"))) std::uint64_t avx512bw_takes(__m512i bytes) {
    // Takes an operand: bit 6 clear, and bits 7 and 5 not 0 and 1.
    const __mmask64 bit6_clear = _mm512_testn_epi8_mask(bytes, _mm512_set1_epi8(0x40));
    const __m512i bits_7_5 = _mm512_and_si512(bytes, _mm512_set1_epi8(static_cast<char>(0xA0)));
    return _cvtmask64_u64(
        _mm512_mask_cmpneq_epi8_mask(bit6_clear, bits_7_5, _mm512_set1_epi8(0x20)));
}

// The block `bytes` rewritten, `taking` being the mask of its leads that
// take an operand.
__attribute__((target("avx512bw,bmi"))) __m512i avx512bw_rewritten(__m512i bytes,
                                                                   std::uint64_t taking) {
    // Bits 5-2 in bits 3-0, and bit 7, which zeroes the shuffle's byte, the
    // complement of the byte's (bits 6-4, which the shuffle does not read, too):
    // of the leads that take an operand, those with bit 7 set are 0x80-0xBF.
    // 0xB1 takes the first operand where the third is set, else the
    // complement of the second.
    const __m512i index =
        _mm512_ternarylogic_epi32(_mm512_srli_epi16(bytes, 2), bytes, _mm512_set1_epi8(0x0F), 0xB1);
    const __m512i deltas = _mm512_loadu_si512(CODE_DELTAS.bytes);
    return _mm512_add_epi8(bytes, _mm512_maskz_shuffle_epi8(_cvtu64_mask64(taking), deltas, index));
}

// As AVX2, each mask is made ahead, with the same loads for every block,
// here for two blocks at a time, which gives the processor more to overlap
// than one (four give no more than two, bench/README.md). The last part
// block goes through masked loads and stores, which touch no byte past
// `count`.
__attribute__((target("avx512bw,bmi"))) TokenState rewrite_block_avx512bw(const unsigned char* in,
                                                                          unsigned char* out,
                                                                          std::size_t count,
                                                                          TokenState state) {
    std::uint64_t carry = carry_of(state);
    const std::size_t blocks = count / BLOCK;
    std::size_t k = 0;
    if (blocks >= 2) {
        __m512i first = _mm512_setzero_si512();
        __m512i second = _mm512_setzero_si512();
        std::uint64_t first_takes = 0;
        std::uint64_t second_takes = 0;
        for (;; k += 2) {
            const __m512i next_first = _mm512_loadu_si512(in + k * BLOCK);
            const __m512i next_second = _mm512_loadu_si512(in + (k + 1) * BLOCK);
            const std::uint64_t next_first_takes = avx512bw_takes(next_first);
            const std::uint64_t next_second_takes = avx512bw_takes(next_second);
            if (k > 0) {
                _mm512_storeu_si512(out + (k - 2) * BLOCK,
                                    avx512bw_rewritten(first, taking_leads(first_takes, carry)));
                _mm512_storeu_si512(out + (k - 1) * BLOCK,
                                    avx512bw_rewritten(second, taking_leads(second_takes, carry)));
            }
            first = next_first;
            second = next_second;
            first_takes = next_first_takes;
            second_takes = next_second_takes;
            if (k + 4 > blocks) {
                break;
            }
        }
        k += 2;
        _mm512_storeu_si512(out + (k - 2) * BLOCK,
                            avx512bw_rewritten(first, taking_leads(first_takes, carry)));
        _mm512_storeu_si512(out + (k - 1) * BLOCK,
                            avx512bw_rewritten(second, taking_leads(second_takes, carry)));
    }
    for (; k < blocks; ++k) {
        const __m512i bytes = _mm512_loadu_si512(in + k * BLOCK);
        _mm512_storeu_si512(out + k * BLOCK,
                            avx512bw_rewritten(bytes, taking_leads(avx512bw_takes(bytes), carry)));
    }
    const std::size_t done = blocks * BLOCK;
    const std::size_t rest = count - done;
    if (rest == 0) {
        return state_of(carry);
    }
    const std::uint64_t valid = ~std::uint64_t{0} >> (BLOCK - rest);
    const __m512i bytes = _mm512_maskz_loadu_epi8(_cvtu64_mask64(valid), in + done);
    const std::uint64_t taking = taking_leads(avx512bw_takes(bytes) & valid, carry);
    _mm512_mask_storeu_epi8(out + done, _cvtu64_mask64(valid), avx512bw_rewritten(bytes, taking));
    return static_cast<TokenState>((taking >> (rest - 1)) & 1);
}

constexpr KernelVersion KERNELS[] = {
    {.name = "portable", .rewrite = rewrite_block_portable},
    {.name = "sse2", .rewrite = rewrite_block_sse2},
    {.name = "avx2", .rewrite = rewrite_block_avx2},
    {.name = "avx512bw", .rewrite = rewrite_block_avx512bw},
};

// How many of KERNELS the processor and the system run: AVX2 needs OSXSAVE
// and XCR0 with the SSE and AVX states (the system saves the 256-bit
// registers on a switch), AVX-512BW also the opmask and upper ZMM states,
// and BMI1 (every processor with AVX-512 has it), whose and-not keeps the
// integer work out of the mask registers.
std::size_t processor_kernel_count() {
    // Asked of cpuid and xgetbv directly: the compiler's own test runs a
    // start-up constructor in every process, whether it converts anything or
    // not, and is missing from some C runtimes.
    constexpr std::size_t UP_TO_SSE2 = 2;
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) {
        return UP_TO_SSE2;
    }
    unsigned low = 0;
    unsigned high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    constexpr unsigned SSE_AND_AVX_STATE = 0x6;
    constexpr unsigned AVX512_STATE = 0xE0;  // opmask, ZMM 0-15 upper halves, ZMM 16-31
    if ((low & SSE_AND_AVX_STATE) != SSE_AND_AVX_STATE ||
        __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || (b & bit_AVX2) == 0) {
        return UP_TO_SSE2;
    }
    constexpr unsigned AVX512_FEATURES = bit_AVX512F | bit_AVX512BW | bit_BMI;
    if ((low & AVX512_STATE) != AVX512_STATE || (b & AVX512_FEATURES) != AVX512_FEATURES) {
        return UP_TO_SSE2 + 1;
    }
    return UP_TO_SSE2 + 2;
}

std::span<const KernelVersion> processor_kernels() {
    return std::span<const KernelVersion>(KERNELS).first(processor_kernel_count());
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
    std::uint64_t carry = carry_of(state);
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
            taking_leads(vgetq_lane_u64(vreinterpretq_u64_u8(mask), 0), carry);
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
    return rewrite_part_block(rewrite_block_neon, in + done, out + done, count - done,
                              state_of(carry));
}

}  // namespace
#endif

#if !defined(__x86_64__) && !defined(_M_X64)
namespace {

// Every version of KERNELS runs on every processor of this kind.
constexpr KernelVersion KERNELS[] = {
    {.name = "portable", .rewrite = rewrite_block_portable},
#if defined(__aarch64__) && !defined(__AARCH64EB__)
    {.name = "neon", .rewrite = rewrite_block_neon},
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
