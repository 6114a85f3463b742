// The library's calls on memory, through its C interface: a stream split
// anywhere, a buffer whole, and every wrong call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dt3conv.h"
#include "test_files.h"
#include "token_kernel.h"

namespace {

// Converts `in` into 1 byte of room a call, with `op`, appending each byte
// written to `out`, until the call says it is done for now with nothing more
// to write (DT3_CONTINUE: the piece taken whole) or the stream has ended.
// Returns the last status; fails the test when a call neither took nor wrote
// a byte and still asked to be called again.
int convert_byte_by_byte(dt3_converter* converter, dt3_in_buffer& in, dt3_end_op op, Bytes& out,
                         const Bytes& whole) {
    for (;;) {
        unsigned char byte = 0xEE;
        dt3_out_buffer room{&byte, 1, 0};
        const std::size_t taken = in.pos;
        const int status = dt3_convert_stream(converter, &room, &in, op);
        if (room.pos == 1) {
            out.push_back(byte);
        }
        if (status != DT3_OK || (op == DT3_CONTINUE && in.pos == in.size)) {
            return status;
        }
        if (room.pos == 0 && in.pos == taken) {
            ADD_FAILURE() << "a call with room made no progress and asked to be called again";
            return status;
        }
        // Nothing held back: what is out is the start of the whole.
        if (out.size() > whole.size() || !std::equal(out.begin(), out.end(), whole.begin())) {
            ADD_FAILURE() << "the bytes out are not a prefix of the whole conversion";
            return status;
        }
    }
}

// Every format case, split in two at every offset (in its header, between a
// lead and its operand, at its end), each part converted into 1 byte of room
// at a time, the first with DT3_CONTINUE and the second with DT3_FINISH, and
// a DT3_FINISH with no room at all between them, gives the case's output.
TEST(LibraryStreamTest, EverySplitIntoOneByteOfRoomGivesTheWholeConversion) {
    for (const FormatCase& row : format_cases()) {
        for (std::size_t split = 0; split <= row.input.size(); ++split) {
            SCOPED_TRACE(row.name + ", split at " + std::to_string(split));
            dt3_converter* converter = dt3_converter_new();
            ASSERT_NE(converter, nullptr);
            Bytes out;
            dt3_in_buffer first{row.input.data(), split, 0};
            EXPECT_EQ(convert_byte_by_byte(converter, first, DT3_CONTINUE, out, row.expected),
                      DT3_OK);
            EXPECT_EQ(first.pos, split);
            // Each byte in gives one out until the end rules.
            EXPECT_EQ(out, Bytes(row.expected.begin(),
                                 row.expected.begin() + static_cast<std::ptrdiff_t>(split)));

            dt3_in_buffer rest{row.input.data() + split, row.input.size() - split, 0};
            dt3_out_buffer no_room{nullptr, 0, 0};
            const int status = dt3_convert_stream(converter, &no_room, &rest, DT3_FINISH);
            const bool whole = out.size() == row.expected.size();
            EXPECT_EQ(status, whole ? DT3_STREAM_END : DT3_OK);
            EXPECT_EQ(rest.pos, 0U);
            if (!whole) {
                EXPECT_EQ(convert_byte_by_byte(converter, rest, DT3_FINISH, out, row.expected),
                          DT3_STREAM_END);
                EXPECT_EQ(rest.pos, rest.size);
            }
            EXPECT_EQ(out, row.expected);
            dt3_converter_free(converter);
        }
    }
}

// The buffer call gives every format case's output, in the room the bound
// promises and in exactly its length, and refuses a byte less.
TEST(LibraryBufferTest, ConvertsEveryFormatCaseInTheRoomItNeeds) {
    for (const FormatCase& row : format_cases()) {
        SCOPED_TRACE(row.name);
        const std::size_t bound = dt3_converted_size_bound(row.input.size());
        ASSERT_GE(bound, row.expected.size());
        for (const std::size_t capacity : {bound, row.expected.size()}) {
            Bytes out(capacity, 0xEE);
            std::size_t size = 0;
            ASSERT_EQ(
                dt3_convert_buffer(row.input.data(), row.input.size(), out.data(), capacity, &size),
                DT3_OK);
            out.resize(size);
            EXPECT_EQ(out, row.expected);
        }
        Bytes short_room(row.expected.size() - 1);
        std::size_t size = 0;
        EXPECT_EQ(dt3_convert_buffer(row.input.data(), row.input.size(), short_room.data(),
                                     short_room.size(), &size),
                  DT3_ERROR_NO_ROOM);
    }
}

TEST(LibraryBufferTest, TheBoundIsSevenUpToTheHeaderAndOneMoreAfter) {
    for (std::size_t size = 0; size <= 5; ++size) {
        EXPECT_EQ(dt3_converted_size_bound(size), 7U);
    }
    EXPECT_EQ(dt3_converted_size_bound(6), 7U);
    EXPECT_EQ(dt3_converted_size_bound(1000), 1001U);
    EXPECT_EQ(dt3_converted_size_bound(SIZE_MAX - 1), SIZE_MAX);
    EXPECT_EQ(dt3_converted_size_bound(SIZE_MAX), SIZE_MAX);
}

const Bytes MIXED = {0x48, 0x44, 0x52, 0x30, 0x31, 0x41, 0x05, 0x07, 0x9F, 0x10, 0xA9, 0x22, 0xC5};
const Bytes MIXED_CONVERTED = {0x48, 0x44, 0x52, 0x30, 0x31, 0x41, 0x05,
                               0x07, 0xBB, 0x10, 0xC1, 0x22, 0xC5};

// Converts all of `input` in one call with room to spare; returns the bytes
// out, or fails the test unless the stream ends.
Bytes convert_at_once(dt3_converter* converter, const Bytes& input) {
    Bytes out(dt3_converted_size_bound(input.size()));
    dt3_in_buffer in{input.data(), input.size(), 0};
    dt3_out_buffer room{out.data(), out.size(), 0};
    EXPECT_EQ(dt3_convert_stream(converter, &room, &in, DT3_FINISH), DT3_STREAM_END);
    out.resize(room.pos);
    return out;
}

// Every wrong call is refused with its status, moving nothing and leaving
// the converter as it was: the stream still converts whole afterwards.
TEST(LibraryMisuseTest, WrongCallsAreRefusedAndChangeNothing) {
    dt3_converter* converter = dt3_converter_new();
    ASSERT_NE(converter, nullptr);
    // Half a stream first, so that a wrong call would show in what follows.
    dt3_in_buffer half{MIXED.data(), 7, 0};
    Bytes out(64);
    dt3_out_buffer room{out.data(), out.size(), 0};
    ASSERT_EQ(dt3_convert_stream(converter, &room, &half, DT3_CONTINUE), DT3_OK);

    unsigned char byte = 0;
    struct Call {
        const char* name;
        dt3_in_buffer in;
        dt3_out_buffer out;
        int op;
    };
    const Call calls[] = {
        {"input position past its size", {MIXED.data(), 3, 4}, {&byte, 1, 0}, DT3_CONTINUE},
        {"output position past its size", {MIXED.data(), 3, 0}, {&byte, 1, 2}, DT3_CONTINUE},
        {"no input bytes for a size", {nullptr, 3, 0}, {&byte, 1, 0}, DT3_CONTINUE},
        {"no room for a size", {MIXED.data(), 3, 0}, {nullptr, 1, 0}, DT3_FINISH},
        {"an unknown op", {MIXED.data(), 3, 0}, {&byte, 1, 0}, 2},
        {"a negative op", {MIXED.data(), 3, 0}, {&byte, 1, 0}, -1},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        dt3_in_buffer in = call.in;
        dt3_out_buffer wrong = call.out;
        EXPECT_EQ(dt3_convert_stream(converter, &wrong, &in, static_cast<dt3_end_op>(call.op)),
                  DT3_ERROR_ARGUMENT);
        EXPECT_EQ(in.pos, call.in.pos);
        EXPECT_EQ(wrong.pos, call.out.pos);
    }
    dt3_in_buffer in{MIXED.data(), 3, 0};
    EXPECT_EQ(dt3_convert_stream(nullptr, &room, &in, DT3_CONTINUE), DT3_ERROR_ARGUMENT);
    EXPECT_EQ(dt3_convert_stream(converter, nullptr, &in, DT3_CONTINUE), DT3_ERROR_ARGUMENT);
    EXPECT_EQ(dt3_convert_stream(converter, &room, nullptr, DT3_CONTINUE), DT3_ERROR_ARGUMENT);
    EXPECT_EQ(in.pos, 0U);

    dt3_in_buffer rest{MIXED.data() + 7, MIXED.size() - 7, 0};
    ASSERT_EQ(dt3_convert_stream(converter, &room, &rest, DT3_FINISH), DT3_STREAM_END);
    out.resize(room.pos);
    EXPECT_EQ(out, MIXED_CONVERTED);
    dt3_converter_free(converter);
    dt3_converter_free(nullptr);
    dt3_converter_reset(nullptr);
}

// After the stream's end every call but reset is refused; a reset, at the
// end or half-way through a stream, starts a new one.
TEST(LibraryMisuseTest, AnEndedStreamTakesNothingUntilItIsReset) {
    dt3_converter* converter = dt3_converter_new();
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(convert_at_once(converter, MIXED), MIXED_CONVERTED);
    unsigned char room_bytes[16];
    for (const dt3_end_op op : {DT3_CONTINUE, DT3_FINISH}) {
        dt3_in_buffer in{MIXED.data(), MIXED.size(), 0};
        dt3_out_buffer room{room_bytes, sizeof room_bytes, 0};
        EXPECT_EQ(dt3_convert_stream(converter, &room, &in, op), DT3_ERROR_FINISHED);
        EXPECT_EQ(in.pos, 0U);
        EXPECT_EQ(room.pos, 0U);
    }
    dt3_converter_reset(converter);
    EXPECT_EQ(convert_at_once(converter, MIXED), MIXED_CONVERTED);

    // Half-way, in the header and before an operand: the new stream owes
    // nothing to the old one (no header bytes counted, no operand awaited).
    for (const std::size_t taken : {std::size_t{3}, std::size_t{9}}) {
        SCOPED_TRACE(std::to_string(taken) + " bytes taken before the reset");
        dt3_converter_reset(converter);
        dt3_in_buffer in{MIXED.data(), taken, 0};
        dt3_out_buffer room{room_bytes, sizeof room_bytes, 0};
        ASSERT_EQ(dt3_convert_stream(converter, &room, &in, DT3_CONTINUE), DT3_OK);
        dt3_converter_reset(converter);
        EXPECT_EQ(convert_at_once(converter, MIXED), MIXED_CONVERTED);
    }
    dt3_converter_free(converter);
}

// Once a finish has taken its last piece, only finishing goes on: more input
// or a continue is refused, and the end comes as it would have.
TEST(LibraryMisuseTest, AFinishThatTookItsLastPieceTakesNoMoreInput) {
    dt3_converter* converter = dt3_converter_new();
    ASSERT_NE(converter, nullptr);
    const Bytes header_only(MIXED.begin(), MIXED.begin() + 5);
    Bytes out(5);
    dt3_in_buffer in{header_only.data(), header_only.size(), 0};
    dt3_out_buffer room{out.data(), out.size(), 0};
    ASSERT_EQ(dt3_convert_stream(converter, &room, &in, DT3_FINISH), DT3_OK);
    dt3_in_buffer more{MIXED.data(), MIXED.size(), 0};
    unsigned char end[2] = {0xEE, 0xEE};
    dt3_out_buffer end_room{end, sizeof end, 0};
    EXPECT_EQ(dt3_convert_stream(converter, &end_room, &more, DT3_FINISH), DT3_ERROR_ARGUMENT);
    EXPECT_EQ(dt3_convert_stream(converter, &end_room, &in, DT3_CONTINUE), DT3_ERROR_ARGUMENT);
    EXPECT_EQ(end_room.pos, 0U);
    EXPECT_EQ(dt3_convert_stream(converter, &end_room, &in, DT3_FINISH), DT3_STREAM_END);
    EXPECT_EQ(end[0], 0x00);
    EXPECT_EQ(end[1], 0x00);
    dt3_converter_free(converter);
}

TEST(LibraryMisuseTest, TheBufferCallRefusesMissingPointers) {
    unsigned char out[16];
    std::size_t size = 99;
    EXPECT_EQ(dt3_convert_buffer(nullptr, 3, out, sizeof out, &size), DT3_ERROR_ARGUMENT);
    EXPECT_EQ(dt3_convert_buffer(MIXED.data(), MIXED.size(), nullptr, 16, &size),
              DT3_ERROR_ARGUMENT);
    EXPECT_EQ(dt3_convert_buffer(MIXED.data(), MIXED.size(), out, sizeof out, nullptr),
              DT3_ERROR_ARGUMENT);
    EXPECT_EQ(size, 99U);
    // No input at all is an empty one.
    ASSERT_EQ(dt3_convert_buffer(nullptr, 0, out, sizeof out, &size), DT3_OK);
    EXPECT_EQ(Bytes(out, out + size), Bytes(7, 0x00));
    EXPECT_EQ(dt3_convert_buffer(nullptr, 0, nullptr, 0, &size), DT3_ERROR_NO_ROOM);
}

TEST(LibraryInfoTest, EveryStatusHasATextOfItsOwn) {
    const int statuses[] = {DT3_OK,
                            DT3_STREAM_END,
                            DT3_ERROR_ARGUMENT,
                            DT3_ERROR_NO_ROOM,
                            DT3_ERROR_FINISHED,
                            DT3_ERROR_MEMORY,
                            DT3_ERROR_SYSTEM,
                            DT3_ERROR_SAME_FILE,
                            DT3_ERROR_NOT_REGULAR,
                            DT3_ERROR_CHANGED,
                            DT3_ERROR_OPTIONS};
    std::vector<std::string> texts;
    for (const int status : statuses) {
        const char* text = dt3_status_text(status);
        ASSERT_NE(text, nullptr);
        EXPECT_STRNE(text, "unknown status") << status;
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.emplace_back(text);
    }
    EXPECT_STREQ(dt3_status_text(2), "unknown status");
    EXPECT_STREQ(dt3_status_text(-10), "unknown status");
}

// The library's version is the project's, as text and as the header's
// number; its kernel is the one the programs convert with.
TEST(LibraryInfoTest, TheVersionAndKernelAreTheBuildsOwn) {
    EXPECT_STREQ(dt3_version_text(), DT3CONV_PROJECT_VERSION);
    unsigned parts[3] = {};
    ASSERT_EQ(std::sscanf(DT3CONV_PROJECT_VERSION, "%u.%u.%u", &parts[0], &parts[1], &parts[2]), 3);
    EXPECT_EQ(dt3_version_number(), parts[0] * 10000 + parts[1] * 100 + parts[2]);
    EXPECT_EQ(dt3_version_number(), static_cast<unsigned>(DT3CONV_VERSION_NUMBER));
    EXPECT_STREQ(dt3_kernel_name(), chosen_kernel().name);
}

}  // namespace
