// Every block kernel this processor runs, against the independent reference
// of the whole conversion: lead values, block lengths and unaligned starts,
// blocks split into two calls, and runs of bytes that take an operand across
// the kernels' 64-byte blocks.
#include "token_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/reference.h"

namespace {

using Bytes = std::vector<unsigned char>;

const Bytes HEADER = {0x48, 0x44, 0x52, 0x30, 0x31};

const char* state_name(TokenState state) {
    return state == NEXT_IS_OPERAND ? "an operand" : "a lead";
}

struct Rewritten {
    Bytes bytes;
    TokenState state;
};

// The reference's rewriting of `block` when its first byte is a lead or an
// operand as `state` says, and what the byte after it would be. The block
// goes after a header, and after a control code 0x01 when it begins with an
// operand; a probe 0x01 after it gives the state: as an operand it adds one
// byte, as a lead it adds two (itself and the 0x00 its missing operand reads).
Rewritten reference_block(const Bytes& block, TokenState state) {
    Bytes input = HEADER;
    if (state == NEXT_IS_OPERAND) {
        input.push_back(0x01);
    }
    const std::size_t start = input.size();
    input.insert(input.end(), block.begin(), block.end());
    input.push_back(0x01);
    const std::vector<std::uint8_t> output = reference_convert(input.data(), input.size());
    const std::size_t end = start + block.size();
    EXPECT_TRUE(output.size() == end + 1 || output.size() == end + 2) << output.size();
    Rewritten rewritten{Bytes(output.begin() + static_cast<std::ptrdiff_t>(start),
                              output.begin() + static_cast<std::ptrdiff_t>(end)),
                        output.size() == end + 1 ? NEXT_IS_OPERAND : NEXT_IS_LEAD};
    return rewritten;
}

constexpr std::size_t GUARD = 64;
constexpr unsigned char GUARD_BYTE = 0xA5;  // a short code: would change if rewritten

// `block` rewritten by `rewrite` in two calls, the first over `split` bytes,
// the second carrying its state over the rest. Input and output start
// `offset` bytes into buffers of their own; the input buffer ends with the
// block, so a read past it is a heap overflow for the sanitizer, and guard
// bytes before and after the output must stay as they are.
Rewritten run_kernel(RewriteKernel rewrite, const Bytes& block, TokenState state, std::size_t split,
                     std::size_t offset) {
    Bytes in(offset, 0x9F);
    in.insert(in.end(), block.begin(), block.end());
    Bytes out(offset + block.size() + GUARD, GUARD_BYTE);
    const TokenState middle = rewrite(in.data() + offset, out.data() + offset, split, state);
    const TokenState after = rewrite(in.data() + offset + split, out.data() + offset + split,
                                     block.size() - split, middle);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i < offset || i >= offset + block.size()) {
            EXPECT_EQ(out[i], GUARD_BYTE) << "written outside the block at " << i - offset;
        }
    }
    return {Bytes(out.begin() + static_cast<std::ptrdiff_t>(offset),
                  out.begin() + static_cast<std::ptrdiff_t>(offset + block.size())),
            after};
}

// Tells the first differing byte or the state.
testing::AssertionResult same(const Rewritten& got, const Rewritten& expected) {
    for (std::size_t i = 0; i < expected.bytes.size(); ++i) {
        if (got.bytes[i] != expected.bytes[i]) {
            return testing::AssertionFailure() << "byte " << i << " is " << int{got.bytes[i]}
                                               << ", the reference has " << int{expected.bytes[i]};
        }
    }
    if (got.state != expected.state) {
        return testing::AssertionFailure() << "leaves " << state_name(got.state)
                                           << " next, the reference " << state_name(expected.state);
    }
    return testing::AssertionSuccess();
}

const TokenState STATES[] = {NEXT_IS_LEAD, NEXT_IS_OPERAND};

// Every byte value as a lead (or, at the start of a block that begins with
// an operand, as that operand), among plain bytes at places around the ends
// of the kernels' vectors and blocks, of the pairs of blocks the widest one
// works on, and in the part block after them: once followed by an operand
// that would change if taken for a lead; once ending the block, so that its
// operand is the next block's first byte; and once as the operand of a lead
// before it, carried over a block's end where the place starts a block.
TEST(TokenKernelTest, EveryByteValueAtEveryKindOfPlace) {
    enum class Kind { with_operand, ending_the_block, as_an_operand };
    const Kind kinds[] = {Kind::with_operand, Kind::ending_the_block, Kind::as_an_operand};
    const char* const kind_names[] = {" with an operand", " ending the block", " as an operand"};
    const std::size_t places[] = {0,  1,   14,  15,  16,  31,  32,  62,  63,  64,
                                  65, 126, 127, 128, 191, 192, 200, 255, 256, 300};
    for (const KernelVersion& version : available_kernels()) {
        SCOPED_TRACE(version.name);
        for (const TokenState state : STATES) {
            for (const std::size_t place : places) {
                for (int value = 0; value < 256; ++value) {
                    for (const Kind kind : kinds) {
                        if (kind == Kind::as_an_operand && place == 0) {
                            continue;  // the state says so at place 0
                        }
                        Bytes block(place, 0x41);
                        if (kind == Kind::as_an_operand) {
                            block.back() = 0x9F;
                        }
                        block.push_back(static_cast<unsigned char>(value));
                        if (kind != Kind::ending_the_block) {
                            block.push_back(0x9F);
                        }
                        std::ostringstream name;
                        name << state_name(state) << " first, " << value << " at " << place
                             << kind_names[static_cast<int>(kind)];
                        SCOPED_TRACE(name.str());
                        ASSERT_TRUE(same(run_kernel(version.rewrite, block, state, block.size(), 0),
                                         reference_block(block, state)));
                    }
                }
            }
        }
    }
}

// Random bytes, or bytes drawn from `pool`.
Bytes random_block(std::mt19937& random, std::size_t length, const Bytes& pool) {
    Bytes block(length);
    for (unsigned char& byte : block) {
        const auto r = random();
        byte = pool.empty() ? static_cast<unsigned char>(r) : pool[r % pool.size()];
    }
    return block;
}

// Blocks of every length up to 300 bytes, past four kernel blocks, each
// split at every point into two calls, at every start offset into the
// buffers in turn. Random bytes, and bytes of which most take an operand as
// leads (the edges of each range), so that runs of them of every length meet
// the ends of the vectors and blocks and the split.
TEST(TokenKernelTest, BlocksOfEveryLengthSplitAtEveryPoint) {
    struct Content {
        const char* name;
        Bytes pool;
    };
    const Content contents[] = {
        {"random bytes", {}},
        {"runs of bytes that take an operand", {0x00, 0x1F, 0x80, 0x9F, 0xA0, 0xBF, 0x20, 0xC0}},
    };
    for (const KernelVersion& version : available_kernels()) {
        SCOPED_TRACE(version.name);
        for (const Content& content : contents) {
            SCOPED_TRACE(content.name);
            std::mt19937 random(20240611);
            for (std::size_t length = 0; length <= 300; ++length) {
                const Bytes block = random_block(random, length, content.pool);
                for (const TokenState state : STATES) {
                    const Rewritten expected = reference_block(block, state);
                    for (std::size_t split = 0; split <= length; ++split) {
                        const std::size_t offset = (7 * length + split) % 64;
                        ASSERT_TRUE(same(run_kernel(version.rewrite, block, state, split, offset),
                                         expected))
                            << state_name(state) << " first, " << length << " bytes split at "
                            << split << ", offset " << offset;
                    }
                }
            }
        }
    }
}

// One run of bytes that take an operand, of every length up to two kernel
// blocks, starting at every place in and just past the first block, among
// plain bytes: the run crosses block ends with both parities; and, without
// the plain bytes after it, the run ends the block, odd runs leaving the
// next block to begin with an operand.
TEST(TokenKernelTest, RunsAcrossBlockEndsAndAtTheEnd) {
    const Bytes run_bytes = {0x80, 0x1F, 0xBF, 0x00, 0xA0, 0x9F, 0x05, 0xB3};
    for (const KernelVersion& version : available_kernels()) {
        SCOPED_TRACE(version.name);
        for (const TokenState state : STATES) {
            for (std::size_t start = 0; start <= 70; ++start) {
                for (std::size_t length = 1; length <= 130; ++length) {
                    for (const bool at_end : {false, true}) {
                        Bytes block(start, 0xC1);
                        for (std::size_t i = 0; i < length; ++i) {
                            block.push_back(run_bytes[i % run_bytes.size()]);
                        }
                        if (!at_end) {
                            block.insert(block.end(), 70, 0x41);
                        }
                        ASSERT_TRUE(same(run_kernel(version.rewrite, block, state, block.size(), 0),
                                         reference_block(block, state)))
                            << state_name(state) << " first, run of " << length << " at " << start
                            << (at_end ? " ending the block" : "");
                    }
                }
            }
        }
    }
}

// The names of the processor's SIMD versions, from the build: the chosen
// version is one of them, and the last of the available ones.
std::vector<std::string> expected_names() {
    std::istringstream names(DT3CONV_CHOSEN_KERNELS);
    std::vector<std::string> result;
    for (std::string name; names >> name;) {
        result.push_back(name);
    }
    return result;
}

TEST(TokenKernelTest, ChosenKernelIsTheProcessorsFastest) {
    const std::vector<std::string> names = expected_names();
    ASSERT_FALSE(names.empty());
    EXPECT_NE(std::find(names.begin(), names.end(), chosen_kernel().name), names.end())
        << chosen_kernel().name << " is not one of " << DT3CONV_CHOSEN_KERNELS;
    EXPECT_EQ(&chosen_kernel(), &available_kernels().back());
    EXPECT_STREQ(available_kernels().front().name, "portable");
}

}  // namespace
