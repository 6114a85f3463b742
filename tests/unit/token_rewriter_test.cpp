#include "token_rewriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "channel_table.h"
#include "fuzz/reference.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

class TokenRewriterTest : public InTempFolder {
protected:
    // Converts `input` through real files and channels; returns the output.
    // Bytes in `appended` are added to the input after its open.
    static Bytes convert(const Bytes& input, RewriteKernel kernel = chosen_kernel().rewrite,
                         const std::string& appended = "") {
        write_file("t.dt", input);
        fs::remove("t.dt3");  // the open updates in place; a stale tail is not ours here
        EXPECT_EQ(open_byte_file(1, "t.dt", OPEN_AS_INPUT), FILE_SUCCESS);
        EXPECT_EQ(open_byte_file(2, "t.dt3", OPEN_AS_OUTPUT), FILE_SUCCESS);
        if (!appended.empty()) {
            std::ofstream("t.dt", std::ios::binary | std::ios::app) << appended;
        }
        rewrite_tokens(channel(1), channel(2), kernel);
        EXPECT_EQ(file_error(channel(1)), 0);
        EXPECT_EQ(file_error(channel(2)), 0);
        close_all_files();
        return read_file("t.dt3");
    }
};

const Bytes HEADER = {0x48, 0x44, 0x52, 0x30, 0x31};

Bytes with_header(const Bytes& tokens) {
    Bytes bytes = HEADER;
    bytes.insert(bytes.end(), tokens.begin(), tokens.end());
    return bytes;
}

struct Case {
    const char* name;
    Bytes input;
    Bytes expected;
};

TEST_F(TokenRewriterTest, OutputLengthFollowsTheEndRule) {
    // n >= 6: n bytes, or n + 1 when the last token lost its operand.
    EXPECT_EQ(convert(with_header({0x41, 0x42})).size(), 7U);
    EXPECT_EQ(convert(with_header({0x41, 0x85})).size(), 8U);
    EXPECT_EQ(convert(with_header({0x85, 0x41})).size(), 7U);
    for (std::size_t n = 0; n <= 5; ++n) {
        SCOPED_TRACE(std::to_string(n) + " input bytes");
        EXPECT_EQ(convert(Bytes(n, 0x41)).size(), 7U);
    }
}

// Inputs of up to three windows, of lengths around the ends of windows, each
// ending in a lead with its operand missing or in a whole token, through every
// kernel, against the reference; through the kernel the programs choose, also
// one past the size from which the output is written behind. (The kernels
// agree with the reference at every place of their blocks: TokenKernelTest.)
TEST_F(TokenRewriterTest, EveryKernelConvertsAcrossWindows) {
    std::mt19937 random(7);
    const std::size_t edges[] = {6, 64, 65, WINDOW_SIZE - 1, WINDOW_SIZE, WINDOW_SIZE + 5,
                                 WINDOW_SIZE + 6,
                                 // Past the ends of three windows.
                                 3 * WINDOW_SIZE + 37};
    const auto written_behind = static_cast<std::size_t>(WRITE_BEHIND_FROM) + 2 * WINDOW_SIZE + 3;
    for (const KernelVersion& version : available_kernels()) {
        std::vector<std::size_t> lengths(std::begin(edges), std::end(edges));
        if (&version == &chosen_kernel()) {
            lengths.push_back(written_behind);
        }
        for (const std::size_t size : lengths) {
            for (const int last : {0x41, 0x85}) {
                SCOPED_TRACE(std::string(version.name) + ", " + std::to_string(size) + " bytes" +
                             (last == 0x41 ? ", last byte 41" : ", last byte 85"));
                Bytes input(size);
                for (unsigned char& byte : input) {
                    byte = static_cast<unsigned char>(random());
                }
                input.back() = static_cast<unsigned char>(last);
                EXPECT_EQ(convert(input, version.rewrite),
                          reference_convert(input.data(), input.size()));
            }
        }
    }
}

// The input as it was at the open is converted, whatever is appended to it
// meanwhile: a missing operand stays 0x00.
TEST_F(TokenRewriterTest, BytesAppendedAfterTheOpenNeverReachTheOutput) {
    const Case cases[] = {
        {"short input", {0x48, 0x44, 0x52}, {0x48, 0x44, 0x52, 0, 0, 0, 0}},
        {"missing operand", with_header({0x41, 0x85}), with_header({0x41, 0x89, 0x00})},
        {"whole token", with_header({0x41, 0x85, 0x01}), with_header({0x41, 0x89, 0x01})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.input, chosen_kernel().rewrite, "\x9F\x41\x42"), c.expected);
    }
    Bytes large(2 * WINDOW_SIZE, 0x41);
    large.back() = 0x1F;
    Bytes expected = large;
    expected.push_back(0x00);
    EXPECT_EQ(convert(large, chosen_kernel().rewrite, "\x07\x07"), expected);
}

TEST_F(TokenRewriterTest, AnInputThatIsNotOpenStillEndsAfterOnePass) {
    ASSERT_EQ(open_byte_file(2, "t.dt3", OPEN_AS_OUTPUT), FILE_SUCCESS);
    rewrite_tokens(channel(200), channel(2), chosen_kernel().rewrite);
    close_all_files();
    EXPECT_EQ(read_file("t.dt3"), Bytes(7, 0));
}

// A read that fails (here: the input shrinks after its open) is no end of the
// input: the output stops with the last byte read, over an older, longer
// output too, and holds no 0x00 for a byte that was never read nor a token
// made up after it. The cut before the first window, in the header, and right
// after a window that ends on a lead whose operand is still to be read.
TEST_F(TokenRewriterTest, AReadThatFailsEndsTheOutputWithTheLastByteRead) {
    Bytes input = with_header(Bytes(2 * WINDOW_SIZE, 0x41));
    input[WINDOW_SIZE - 1] = 0x85;
    const Bytes whole = reference_convert(input.data(), input.size());
    for (const std::size_t cut : {std::size_t{0}, std::size_t{3}, WINDOW_SIZE}) {
        SCOPED_TRACE("the input cut to " + std::to_string(cut) + " bytes");
        write_file("t.dt", input);
        write_file("t.dt3", Bytes(input.size() + 100, 0xEE));
        ASSERT_EQ(open_byte_file(1, "t.dt", OPEN_AS_INPUT), FILE_SUCCESS);
        ASSERT_EQ(open_byte_file(2, "t.dt3", OPEN_AS_OUTPUT), FILE_SUCCESS);
        fs::resize_file("t.dt", cut);
        rewrite_tokens(
            channel(1), channel(2),
            chosen_kernel().rewrite);  // must return: the zeros past the end would go on for ever
        EXPECT_EQ(file_error(channel(1)), ERROR_SHRANK);
        EXPECT_EQ(flush_and_truncate(channel(2)), FILE_SUCCESS);
        close_all_files();
        EXPECT_EQ(read_file("t.dt3"),
                  Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
}

#if !defined(_WIN32)
// Once the output has failed, the input is still read to its end, and the
// loop ends there.
TEST_F(TokenRewriterTest, AnOutputThatFailsStillHasTheInputReadToItsEnd) {
    const Bytes input(3 * WINDOW_SIZE + 1, 0x85);
    write_file("t.dt", input);
    ASSERT_EQ(open_byte_file(1, "t.dt", OPEN_AS_INPUT), FILE_SUCCESS);
    ASSERT_EQ(open_byte_file(2, "/dev/full", OPEN_AS_OUTPUT), FILE_SUCCESS);
    rewrite_tokens(channel(1), channel(2), chosen_kernel().rewrite);
    EXPECT_TRUE(at_end(1));
    EXPECT_EQ(file_position(channel(1)), static_cast<std::int64_t>(input.size()));
    EXPECT_EQ(file_error(channel(1)), 0);
    EXPECT_EQ(file_error(channel(2)), ENOSPC);
}
#endif

}  // namespace
