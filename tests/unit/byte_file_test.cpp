#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "channel_table.h"
#include "test_files.h"
#include "writer_thread.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using ByteFileTest = InTempFolder;

// Reads `count` bytes of channel `number`.
Bytes read_bytes(int number, std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char cell = 0xEE;
        EXPECT_EQ(read_byte(number, cell), FILE_SUCCESS);
        bytes.push_back(cell);
    }
    return bytes;
}

// Name of the file opened on channel `number` (appended, not built with
// operator+, which trips a false -Wrestrict in GCC 12).
std::string channel_file(int number) {
    std::string name = "f";
    name += std::to_string(number);
    return name;
}

// The tests' own looks at a channel's entry: open, open for reading only,
// and writing behind on its writer thread now.
bool channel_open(int number) {
    return byte_file_open(channel(number));
}

bool channel_read_only(int number) {
    return channel_open(number) && channel(number).read_only;
}

bool writer_runs(int number) {
    return channel_open(number) && writer_running(channel(number).writer);
}

TEST_F(ByteFileTest, OpeningAMissingNameCreatesAnEmptyFile) {
    ASSERT_EQ(open_byte_file(1, "new.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
    EXPECT_TRUE(fs::exists("new.bin"));
    EXPECT_EQ(fs::file_size("new.bin"), 0U);
    EXPECT_EQ(file_length(channel(1)), 0);
    EXPECT_FALSE(channel_read_only(1));
    EXPECT_TRUE(at_end(1)) << "a file of length 0 must be at its end straight after the open";
}

TEST_F(ByteFileTest, WritesOverwriteAnExistingFileFromTheStartWithoutTruncating) {
    write_file("old.bin", {'1', '2', '3', '4', '5'});
    ASSERT_EQ(open_byte_file(1, "old.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
    EXPECT_EQ(file_length(channel(1)), 5);
    EXPECT_EQ(write_byte(1, 'A'), FILE_SUCCESS);
    EXPECT_EQ(write_byte(1, 'B'), FILE_SUCCESS);
    close_all_files();
    EXPECT_EQ(read_file("old.bin"), (Bytes{'A', 'B', '3', '4', '5'}));
}

TEST_F(ByteFileTest, ReadsPastTheEndYieldZeroAndTheEndTestHolds) {
    write_file("data.bin", {0x9F, 0x80, 0x01});
    ASSERT_EQ(open_byte_file(1, "data.bin", OPEN_AS_INPUT), FILE_SUCCESS);
    EXPECT_FALSE(at_end(1));
    EXPECT_EQ(read_bytes(1, 2), (Bytes{0x9F, 0x80}));
    EXPECT_FALSE(at_end(1));
    EXPECT_EQ(read_bytes(1, 1), (Bytes{0x01}));
    EXPECT_TRUE(at_end(1));
    EXPECT_EQ(read_bytes(1, 3), (Bytes{0, 0, 0}));
    EXPECT_TRUE(at_end(1));
    EXPECT_EQ(file_position(channel(1)), 3) << "the position moved past the end";
    EXPECT_EQ(file_error(channel(1)), 0) << "reading past the length is not a failure";
}

TEST_F(ByteFileTest, TheEndTestFollowsWritesToo) {
    write_file("rw.bin", {1, 2, 3});
    ASSERT_EQ(open_byte_file(1, "rw.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
    EXPECT_FALSE(at_end(1));
    write_byte(1, 7);
    write_byte(1, 8);
    EXPECT_FALSE(at_end(1)) << "position 2 of 3";
    write_byte(1, 9);
    EXPECT_TRUE(at_end(1)) << "position 3 of 3";
    EXPECT_EQ(flush_and_truncate(channel(1)), FILE_SUCCESS);
    EXPECT_TRUE(at_end(1)) << "the flush must not move the position";
    close_all_files();
    EXPECT_EQ(read_file("rw.bin"), (Bytes{7, 8, 9}));
}

TEST_F(ByteFileTest, ReadsAndWritesOnOneChannelMeetAtOnePosition) {
    write_file("rw.bin", {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(open_byte_file(1, "rw.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
    EXPECT_EQ(read_bytes(1, 2), (Bytes{1, 2}));
    EXPECT_EQ(write_byte(1, 0x33), FILE_SUCCESS);  // over the 3
    EXPECT_EQ(read_bytes(1, 1), (Bytes{4}));
    EXPECT_EQ(write_byte(1, 0x55), FILE_SUCCESS);  // over the 5
    EXPECT_EQ(read_bytes(1, 2), (Bytes{6, 0}));
    close_all_files();
    EXPECT_EQ(read_file("rw.bin"), (Bytes{1, 2, 0x33, 4, 0x55, 6}));
}

TEST_F(ByteFileTest, ChannelsThatAreNotOpenDoNothing) {
    for (const int number : {-1, 0, 1, 7, 254, 255, 100000}) {
        SCOPED_TRACE("channel " + std::to_string(number));
        unsigned char cell = 0x5A;
        EXPECT_EQ(read_byte(number, cell), FILE_BAD_CALL);
        EXPECT_EQ(cell, 0x5A) << "the read changed the cell";
        EXPECT_EQ(write_byte(number, 1), FILE_BAD_CALL);
        EXPECT_TRUE(at_end(number));
        EXPECT_EQ(flush_and_truncate(channel(number)), FILE_BAD_CALL);
        EXPECT_EQ(close_byte_file(channel(number)), FILE_BAD_CALL);
    }
    EXPECT_EQ(open_byte_file(0, "zero.bin", OPEN_AS_OUTPUT), FILE_BAD_CALL);
    EXPECT_EQ(open_byte_file(255, "high.bin", OPEN_AS_OUTPUT), FILE_BAD_CALL);
    EXPECT_FALSE(fs::exists("zero.bin") || fs::exists("high.bin"));
}

TEST_F(ByteFileTest, AFailedOpenLeavesTheChannelFree) {
    EXPECT_EQ(open_byte_file(1, "no/such/folder/x.bin", OPEN_AS_OUTPUT), FILE_OPEN_FAILED);
    EXPECT_EQ(file_error(channel(1)), ENOENT);
    EXPECT_FALSE(channel_open(1));
    ASSERT_EQ(open_byte_file(1, "x.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
    EXPECT_TRUE(channel_open(1));
}

TEST_F(ByteFileTest, OpeningAnOpenChannelFailsAndLeavesItUntouched) {
    write_file("first.bin", {0x41});
    write_file("second.bin", {0x42});
    ASSERT_EQ(open_byte_file(3, "first.bin", OPEN_AS_INPUT), FILE_SUCCESS);
    EXPECT_EQ(open_byte_file(3, "second.bin", OPEN_AS_INPUT), FILE_BAD_CALL);
    EXPECT_EQ(open_byte_file(3, "third.bin", OPEN_AS_OUTPUT), FILE_BAD_CALL);
    EXPECT_FALSE(fs::exists("third.bin"));
    EXPECT_EQ(read_bytes(3, 1), (Bytes{0x41}));
}

TEST_F(ByteFileTest, AllChannelsCanBeOpenAndCloseAllWritesOutEveryBuffer) {
    for (int number = 1; number <= CHANNEL_COUNT; ++number) {
        SCOPED_TRACE("channel " + std::to_string(number));
        const std::string name = channel_file(number);
        ASSERT_EQ(open_byte_file(number, name.c_str(), OPEN_AS_OUTPUT), FILE_SUCCESS);
        ASSERT_EQ(write_byte(number, static_cast<unsigned char>(number)), FILE_SUCCESS);
    }
    EXPECT_EQ(fs::file_size("f254"), 0U) << "the byte should still be buffered";
    close_all_files();
    EXPECT_FALSE(channel_open(1) || channel_open(CHANNEL_COUNT));
    for (const int number : {1, 128, 254}) {
        SCOPED_TRACE("channel " + std::to_string(number));
        EXPECT_EQ(read_file(channel_file(number)), Bytes{static_cast<unsigned char>(number)});
    }
}

TEST_F(ByteFileTest, AWindowIsHandedToTheFileWhenItIsFullAndTheFirstGrows) {
    // The first window of an output holds FIRST_WINDOW_SIZE bytes, every
    // later one WINDOW_SIZE; each goes to the file, whole, when the byte
    // after it is written.
    ASSERT_EQ(open_byte_file(1, "out.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
    std::size_t written = 0;
    const auto write_up_to = [&written](std::size_t count) {
        for (; written < count; ++written) {
            ASSERT_EQ(write_byte(1, static_cast<unsigned char>(written / 1000)), FILE_SUCCESS);
        }
    };
    std::size_t handed = 0;
    for (const std::size_t full : {FIRST_WINDOW_SIZE, FIRST_WINDOW_SIZE + WINDOW_SIZE}) {
        SCOPED_TRACE("a window full at " + std::to_string(full) + " bytes");
        write_up_to(full);
        EXPECT_LE(fs::file_size("out.bin"), handed) << "written before the window was full";
        write_up_to(full + 1);
        EXPECT_EQ(fs::file_size("out.bin"), full) << "the full window was not handed to the file";
        handed = full;
    }
    EXPECT_EQ(flush_and_truncate(channel(1)), FILE_SUCCESS);
    Bytes expected(written);
    for (std::size_t i = 0; i < written; ++i) {
        expected[i] = static_cast<unsigned char>(i / 1000);
    }
    EXPECT_EQ(read_file("out.bin"), expected);
}

// The byte at offset `offset` of the pattern the write-behind tests write.
unsigned char pattern_byte(std::size_t offset) {
    return static_cast<unsigned char>(offset * 13 + offset / 4093);
}

// Writes pattern bytes to channel `number` from offset `written` until
// `count`, through write_window in pieces of changing sizes (the last ones of
// a window at its very end, or one byte), with single write_byte calls in
// between, so that windows end at every kind of place. Returns false, at
// once, when the channel gives no room. Sets `behind` when the channel was
// seen writing behind.
bool write_pattern(int number, std::size_t& written, std::size_t count, bool& behind) {
    const std::size_t pieces[] = {1, 63, 4096, WINDOW_SIZE / 3, WINDOW_SIZE};
    for (std::size_t turn = 0; written < count; ++turn) {
        if (turn % 7 == 3) {
            if (write_byte(number, pattern_byte(written)) != FILE_SUCCESS) {
                return false;
            }
            ++written;
            continue;
        }
        unsigned char* room = nullptr;
        const std::size_t size = write_window(channel(number), room);
        if (size == 0) {
            return false;
        }
        std::size_t piece = pieces[turn % std::size(pieces)];
        piece = std::min({piece, size, count - written});
        for (std::size_t i = 0; i < piece; ++i) {
            room[i] = pattern_byte(written + i);
        }
        mark_written(channel(number), piece);
        written += piece;
        behind = behind || writer_runs(number);
    }
    return true;
}

// The first `count` pattern bytes.
Bytes pattern(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = pattern_byte(i);
    }
    return bytes;
}

TEST_F(ByteFileTest, ALargeOutputIsWrittenBehindInOrderAcrossWindowEnds) {
    // An older, longer file, so that the cut follows writes made behind; the
    // writes go on after the flush, which ends the thread, and start it
    // again. A few bytes come before the channel is told what to expect, as
    // the header does in a conversion.
    const auto total = static_cast<std::size_t>(WRITE_BEHIND_FROM) + 11 * LARGE_WINDOW_SIZE + 77;
    const std::size_t flushed_at = total - 3 * LARGE_WINDOW_SIZE - 5;
    // The bytes expected count with the 5 before them: the file's length.
    for (const std::int64_t expected : {WRITE_BEHIND_FROM - 6, WRITE_BEHIND_FROM - 5}) {
        const bool many = expected + 5 >= WRITE_BEHIND_FROM;
        SCOPED_TRACE(std::to_string(expected) + " bytes expected");
        write_file("out.bin", Bytes(total + 1000, 0xEE));
        ASSERT_EQ(open_byte_file(1, "out.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
        std::size_t written = 0;
        bool behind = false;
        ASSERT_TRUE(write_pattern(1, written, 5, behind));
        expect_writes(channel(1), expected);
        ASSERT_TRUE(write_pattern(1, written, flushed_at, behind));
        EXPECT_EQ(behind, many) << (many ? "never wrote behind: the threaded path went untested"
                                         : "wrote behind for fewer bytes than its threshold");
        EXPECT_EQ(file_position(channel(1)), static_cast<std::int64_t>(flushed_at));
        EXPECT_EQ(flush_and_truncate(channel(1)), FILE_SUCCESS);
        EXPECT_FALSE(writer_runs(1)) << "the writer thread outlived the flush";
        EXPECT_EQ(read_file("out.bin"), pattern(flushed_at)) << "after the flush and cut";
        behind = false;
        ASSERT_TRUE(write_pattern(1, written, total, behind));
        EXPECT_EQ(behind, many) << "the writer did not start again after the flush";
        EXPECT_EQ(close_byte_file(channel(1)), FILE_SUCCESS);
        EXPECT_EQ(read_file("out.bin"), pattern(total)) << "after the close";
    }
}

TEST_F(ByteFileTest, AChannelToldToExpectManyBytesMayStillBeReadOrClosedUnwritten) {
    write_file("rw.bin", {1, 2, 3});
    ASSERT_EQ(open_byte_file(1, "rw.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
    ASSERT_EQ(open_byte_file(2, "out.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
    for (const int number : {1, 2}) {
        expect_writes(channel(number), WRITE_BEHIND_FROM);
        EXPECT_FALSE(writer_runs(number))
            << "channel " << number << " started a writer with nothing to write";
    }
    EXPECT_EQ(read_bytes(1, 2), (Bytes{1, 2})) << "a read after many bytes were announced";
    EXPECT_EQ(close_byte_file(channel(2)), FILE_SUCCESS) << "closing with nothing written";
    close_all_files();
    EXPECT_EQ(read_file("rw.bin"), (Bytes{1, 2, 3}));
    EXPECT_EQ(read_file("out.bin"), Bytes{});
}

// Reads channel `number` to its end through read_window, taking at most
// `step` bytes at a time.
Bytes read_windows(int number, std::size_t step) {
    Bytes bytes;
    const unsigned char* window = nullptr;
    std::size_t count = 0;
    while ((count = read_window(channel(number), window)) > 0) {
        const std::size_t taken = count < step ? count : step;
        bytes.insert(bytes.end(), window, window + taken);
        mark_read(channel(number), taken);
    }
    return bytes;
}

// A read after writes made behind reads the file at the position, not a
// window handed to the writer or lent back by it.
TEST_F(ByteFileTest, AReadAfterWritesMadeBehindReadsTheFile) {
    // Written a block at a time: a large buffer freed just before would move
    // the C library's later windows from mapped memory into its heap, where
    // they come in rising order and the fault hid.
    const std::size_t size = 4 * LARGE_WINDOW_SIZE;
    {
        std::ofstream file("rw.bin", std::ios::binary);
        const std::string block(4096, '\x5A');
        for (std::size_t done = 0; done < size; done += block.size()) {
            file << block;
        }
    }
    ASSERT_EQ(open_byte_file(1, "rw.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
    expect_writes(channel(1), WRITE_BEHIND_FROM);
    std::size_t written = 0;
    bool behind = false;
    ASSERT_TRUE(write_pattern(1, written, 2 * LARGE_WINDOW_SIZE + 10, behind));
    ASSERT_TRUE(behind) << "never wrote behind: the threaded path went untested";
    EXPECT_EQ(read_bytes(1, 1), Bytes{0x5A});
    const unsigned char* bytes = nullptr;
    const std::size_t count = read_window(channel(1), bytes);
    ASSERT_EQ(count, LARGE_WINDOW_SIZE - 1) << "the window offered is not the one read";
    EXPECT_EQ(Bytes(bytes, bytes + count), Bytes(count, 0x5A));
    EXPECT_EQ(file_error(channel(1)), 0);
    close_all_files();
    Bytes expected = pattern(written);
    expected.resize(size, 0x5A);
    EXPECT_EQ(read_file("rw.bin"), expected);
}

// Channels beyond WRITER_THREADS_AT_MOST that would write behind write on
// their caller's thread, until a writer ends; then the next full window starts
// one.
TEST_F(ByteFileTest, AtMostSoManyWriterThreadsRunAtOnce) {
    constexpr int channels = WRITER_THREADS_AT_MOST + 1;
    std::size_t written[channels + 1] = {};
    for (int number = 1; number <= channels; ++number) {
        SCOPED_TRACE("channel " + std::to_string(number));
        const std::string name = channel_file(number);
        ASSERT_EQ(open_byte_file(number, name.c_str(), OPEN_AS_OUTPUT), FILE_SUCCESS);
        expect_writes(channel(number), WRITE_BEHIND_FROM);
        bool behind = false;
        ASSERT_TRUE(write_pattern(number, written[number], 2 * LARGE_WINDOW_SIZE + 1, behind));
        EXPECT_EQ(writer_runs(number), number < channels);
    }
    EXPECT_EQ(flush_and_truncate(channel(1)), FILE_SUCCESS);
    bool behind = false;
    ASSERT_TRUE(write_pattern(channels, written[channels], 3 * LARGE_WINDOW_SIZE + 1, behind));
    EXPECT_TRUE(writer_runs(channels)) << "no writer started once one had ended";
    close_all_files();
    for (int number = 1; number <= channels; ++number) {
        EXPECT_EQ(read_file(channel_file(number)), pattern(written[number]))
            << "channel " << number;
    }
}

// Threads that own distinct channels call them at once, each writing a large
// output behind, reading it back after the writes on the same channel, and
// again on a channel of its own.
TEST_F(ByteFileTest, ThreadsOnDistinctChannelsShareNothing) {
    const std::size_t total = static_cast<std::size_t>(WRITE_BEHIND_FROM) + 3 * WINDOW_SIZE + 7;
    const auto work = [total](int output, int input, bool& ok) {
        const std::string name = channel_file(output);
        ok = false;
        std::size_t written = 0;
        bool behind = false;
        if (open_byte_file(output, name.c_str(), OPEN_AS_OUTPUT) != FILE_SUCCESS) {
            return;
        }
        expect_writes(channel(output), static_cast<std::int64_t>(total));
        const bool wrote = write_pattern(output, written, total, behind);
        unsigned char cell = 0xEE;
        const bool read = read_byte(output, cell) == FILE_SUCCESS && cell == 0 && at_end(output);
        const bool flushed = flush_and_truncate(channel(output)) == FILE_SUCCESS;
        const bool closed = close_byte_file(channel(output)) == FILE_SUCCESS;
        if (open_byte_file(input, name.c_str(), OPEN_AS_INPUT) != FILE_SUCCESS) {
            return;
        }
        const Bytes back = read_windows(input, WINDOW_SIZE);
        ok = wrote && behind && read && flushed && closed && file_error(channel(input)) == 0 &&
             back == pattern(total);
        (void)close_byte_file(channel(input));
    };
    bool ok[2] = {};
    std::thread first(work, 1, 2, std::ref(ok[0]));
    std::thread second(work, 3, 4, std::ref(ok[1]));
    first.join();
    second.join();
    EXPECT_TRUE(ok[0]) << "channels 1 and 2";
    EXPECT_TRUE(ok[1]) << "channels 3 and 4";
}

TEST_F(ByteFileTest, WindowsGiveEveryByteUpToTheLengthAndMeetTheByteCalls) {
    Bytes content(3 * WINDOW_SIZE + 17);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    write_file("in.bin", content);
    for (const std::size_t step : {std::size_t{1}, std::size_t{1000}, WINDOW_SIZE}) {
        SCOPED_TRACE("steps of " + std::to_string(step) + " bytes");
        ASSERT_EQ(open_byte_file(1, "in.bin", OPEN_AS_INPUT), FILE_SUCCESS);
        Bytes bytes = read_bytes(1, 3);  // windows go on where the byte calls stopped
        const Bytes rest = read_windows(1, step);
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        EXPECT_EQ(bytes, content);
        EXPECT_TRUE(at_end(1));
        EXPECT_EQ(file_position(channel(1)), static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(read_bytes(1, 2), (Bytes{0, 0}));
        EXPECT_EQ(file_error(channel(1)), 0);
        close_all_files();
    }
}

TEST_F(ByteFileTest, WriteWindowsAndByteWritesLandInOrder) {
    ASSERT_EQ(open_byte_file(1, "out.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
    Bytes expected;
    unsigned char* room = nullptr;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(write_byte(1, 0xA5), FILE_SUCCESS);
        expected.push_back(0xA5);
        const std::size_t size = write_window(channel(1), room);
        ASSERT_GT(size, 0U);
        // Half the room first, then all that is left: the next byte starts a
        // new window.
        const std::size_t count = round == 0 ? size / 2 : size;
        for (std::size_t i = 0; i < count; ++i) {
            room[i] = static_cast<unsigned char>(i + static_cast<std::size_t>(round));
            expected.push_back(room[i]);
        }
        mark_written(channel(1), count);
    }
    EXPECT_EQ(file_position(channel(1)), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(close_byte_file(channel(1)), FILE_SUCCESS);
    EXPECT_EQ(read_file("out.bin"), expected);
}

TEST_F(ByteFileTest, WindowCallsOnChannelsThatGiveNoneGiveNothing) {
    const unsigned char marker = 0;
    const unsigned char* bytes = &marker;
    unsigned char* room = nullptr;
    for (const int number : {0, 1, 255}) {
        SCOPED_TRACE("channel " + std::to_string(number));
        EXPECT_EQ(read_window(channel(number), bytes), 0U);
        EXPECT_EQ(write_window(channel(number), room), 0U);
        mark_read(channel(number), 5);
        mark_written(channel(number), 5);
    }
    EXPECT_EQ(bytes, &marker);
    EXPECT_EQ(room, nullptr);
    write_file("in.bin", {1, 2});
    ASSERT_EQ(open_byte_file(1, "in.bin", OPEN_AS_INPUT), FILE_SUCCESS);
    EXPECT_EQ(write_window(channel(1), room), 0U) << "a read-only channel gave room";
    ASSERT_EQ(read_window(channel(1), bytes), 2U);
    mark_read(channel(1), 100);  // takes only what was given
    EXPECT_EQ(file_position(channel(1)), 2);
    EXPECT_EQ(read_window(channel(1), bytes), 0U);
}

TEST_F(ByteFileTest, BytesAppendedAfterTheOpenAreNeverReached) {
    for (const std::size_t size : {std::size_t{3}, WINDOW_SIZE + 3}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        write_file("grows.bin", Bytes(size, 0x41));
        ASSERT_EQ(open_byte_file(1, "grows.bin", OPEN_AS_INPUT), FILE_SUCCESS);
        std::ofstream("grows.bin", std::ios::binary | std::ios::app) << "XY";
        EXPECT_EQ(read_bytes(1, size), Bytes(size, 0x41));
        EXPECT_TRUE(at_end(1));
        EXPECT_EQ(read_bytes(1, 2), (Bytes{0, 0})) << "read an appended byte";
        close_all_files();
        write_file("grows.bin", Bytes(size, 0x41));
        ASSERT_EQ(open_byte_file(1, "grows.bin", OPEN_AS_INPUT), FILE_SUCCESS);
        std::ofstream("grows.bin", std::ios::binary | std::ios::app) << "XY";
        EXPECT_EQ(read_windows(1, WINDOW_SIZE), Bytes(size, 0x41))
            << "a window went past the length";
        close_all_files();
    }
}

TEST_F(ByteFileTest, AFileThatShrinksEndsTheReadAndIsRecorded) {
    // Larger than a buffer: the open may already have buffered a small file.
    write_file("shrinks.bin", Bytes(100000, 0x41));
    ASSERT_EQ(open_byte_file(1, "shrinks.bin", OPEN_AS_INPUT), FILE_SUCCESS);
    fs::resize_file("shrinks.bin", 4);
    EXPECT_EQ(read_bytes(1, 6), (Bytes{0x41, 0x41, 0x41, 0x41, 0, 0}));
    EXPECT_TRUE(at_end(1)) << "the end test must hold once the file ended early";
    EXPECT_EQ(file_error(channel(1)), ERROR_SHRANK);
}

TEST_F(ByteFileTest, FailuresAreOrderedAcrossChannels) {
    // Channel 1 fails by shrinking under a read, channel 2 by a write refused
    // on a read-only channel; each order in turn, and channel 3 never fails.
    for (const bool read_first : {true, false}) {
        SCOPED_TRACE(read_first ? "the read fails first" : "the write fails first");
        write_file("shrinks.bin", Bytes(WINDOW_SIZE + 100, 0x41));
        write_file("other.bin", {1});
        ASSERT_EQ(open_byte_file(1, "shrinks.bin", OPEN_AS_INPUT), FILE_SUCCESS);
        ASSERT_EQ(open_byte_file(2, "other.bin", OPEN_AS_INPUT), FILE_SUCCESS);
        ASSERT_EQ(open_byte_file(3, "other.bin", OPEN_AS_INPUT), FILE_SUCCESS);
        EXPECT_FALSE(failed_before(channel(1), channel(2)) || failed_before(channel(2), channel(1)))
            << "no failure yet";
        const auto fail_read = [] {
            fs::resize_file("shrinks.bin", 4);
            const unsigned char* bytes = nullptr;
            while (read_window(channel(1), bytes) > 0) {
                mark_read(channel(1), WINDOW_SIZE);
            }
        };
        const auto fail_write = [] { (void)flush_and_truncate(channel(2)); };
        if (read_first) {
            fail_read();
            fail_write();
        } else {
            fail_write();
            fail_read();
        }
        ASSERT_EQ(file_error(channel(1)), ERROR_SHRANK);
        ASSERT_EQ(file_error(channel(2)), EBADF);
        close_all_files();  // the order outlives the channels
        EXPECT_EQ(failed_before(channel(1), channel(2)), read_first);
        EXPECT_EQ(failed_before(channel(2), channel(1)), !read_first);
        EXPECT_TRUE(failed_before(channel(1), channel(3)) && failed_before(channel(2), channel(3)))
            << "channel 3 never failed";
        EXPECT_FALSE(failed_before(channel(3), channel(1)) || failed_before(channel(3), channel(2)))
            << "channel 3 never failed";
        EXPECT_TRUE(failed_before(channel(1), channel(0)))
            << "a channel out of range has no failure";
        EXPECT_FALSE(failed_before(channel(0), channel(1)))
            << "a channel out of range has no failure";
    }
}

TEST_F(ByteFileTest, TheLengthIsTakenWith64Bits) {
    const std::uintmax_t size = (std::uintmax_t{5} << 30) + 3;  // sparse, 5 GiB
    { std::ofstream create("big.bin", std::ios::binary); }
    fs::resize_file("big.bin", size);
    ASSERT_EQ(open_byte_file(1, "big.bin", OPEN_AS_INPUT), FILE_SUCCESS);
    EXPECT_EQ(static_cast<std::uintmax_t>(file_length(channel(1))), size);
}

TEST_F(ByteFileTest, TheInputIsNeverCreatedAndMustBeARegularFile) {
    EXPECT_EQ(open_byte_file(1, "missing.dt", OPEN_AS_INPUT), FILE_OPEN_FAILED);
    EXPECT_EQ(file_error(channel(1)), ENOENT);
    EXPECT_FALSE(fs::exists("missing.dt")) << "opening the input created it";
    fs::create_directory("folder.dt");
    EXPECT_EQ(open_byte_file(1, "folder.dt", OPEN_AS_INPUT), FILE_OPEN_FAILED);
    EXPECT_EQ(file_error(channel(1)), EISDIR);
    EXPECT_FALSE(channel_open(1));
}

TEST_F(ByteFileTest, TheInputIsReadOnly) {
    write_file("in.dt", {7});
    ASSERT_EQ(open_byte_file(1, "in.dt", OPEN_AS_INPUT), FILE_SUCCESS);
    EXPECT_TRUE(channel_read_only(1));
    EXPECT_EQ(write_byte(1, 9), FILE_IO_ERROR);
    close_all_files();
    EXPECT_EQ(read_file("in.dt"), Bytes{7});
}

TEST_F(ByteFileTest, TheOutputMustBeWritable) {
    fs::create_directory("folder.dt3");
    EXPECT_EQ(open_byte_file(1, "folder.dt3", OPEN_AS_OUTPUT), FILE_OPEN_FAILED);
    write_file("locked.dt3", {1, 2});
    make_read_only("locked.dt3");
    EXPECT_TRUE(run_unprivileged([] {
        return open_byte_file(1, "locked.dt3", OPEN_AS_OUTPUT) == FILE_OPEN_FAILED;
    })) << "an output that cannot be written must fail at the open, not fall back to read-only";
}

TEST_F(ByteFileTest, TruncateRemovesAStaleTail) {
    write_file("out.dt3", Bytes(20, 0x7A));
    ASSERT_EQ(open_byte_file(1, "out.dt3", OPEN_AS_OUTPUT), FILE_SUCCESS);
    write_byte(1, 0x31);
    write_byte(1, 0x32);
    EXPECT_EQ(flush_and_truncate(channel(1)), FILE_SUCCESS);
    EXPECT_EQ(close_byte_file(channel(1)), FILE_SUCCESS);
    EXPECT_EQ(read_file("out.dt3"), (Bytes{0x31, 0x32}));
}

TEST_F(ByteFileTest, SameFileSeesThroughLinks) {
    write_file("a.dt", {1});
    write_file("other.dt3", {1});
    fs::create_hard_link("a.dt", "hard.dt3");
    std::vector<const char*> names = {"hard.dt3", "a.dt"};
    std::error_code no_symlinks;
    fs::create_symlink("a.dt", "soft.dt3", no_symlinks);
    if (no_symlinks) {
        std::cout << "note: no symbolic links here (" << no_symlinks.message() << ")\n";
    } else {
        names.push_back("soft.dt3");
    }
    ASSERT_EQ(open_byte_file(1, "a.dt", OPEN_AS_INPUT), FILE_SUCCESS);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(open_byte_file(2, name, OPEN_AS_OUTPUT), FILE_SUCCESS);
        EXPECT_TRUE(same_file(channel(1), channel(2)));
        EXPECT_EQ(close_byte_file(channel(2)), FILE_SUCCESS);
    }
    ASSERT_EQ(open_byte_file(2, "other.dt3", OPEN_AS_OUTPUT), FILE_SUCCESS);
    EXPECT_FALSE(same_file(channel(1), channel(2)));
    EXPECT_FALSE(same_file(channel(1), channel(9)));
}

#if !defined(_WIN32)
TEST_F(ByteFileTest, AFullDiskFailsTheWriteOnceAndIsRecorded) {
    if (!fs::exists("/dev/full")) {
        GTEST_FAIL() << "/dev/full is missing";
    }
    ASSERT_EQ(open_byte_file(1, "/dev/full", OPEN_AS_OUTPUT), FILE_SUCCESS);
    FileStatus status = FILE_SUCCESS;
    std::size_t written = 0;
    while (status == FILE_SUCCESS && written <= WINDOW_SIZE) {
        status = write_byte(1, 0x41);
        ++written;
    }
    EXPECT_EQ(status, FILE_IO_ERROR) << "write error not detected";
    EXPECT_EQ(file_error(channel(1)), ENOSPC);
    EXPECT_EQ(write_byte(1, 0x41), FILE_IO_ERROR) << "a write after a failed write must fail too";
    EXPECT_EQ(flush_and_truncate(channel(1)), FILE_IO_ERROR);
    EXPECT_EQ(close_byte_file(channel(1)), FILE_IO_ERROR);
}

// Runs `check` in a child process whose address space is held to what it
// has now and a little more, so that a window cannot grow, until `check`
// lifts the limit with the function it is given. Returns the child's exit
// status: `check`'s result, or 99 when it could not run.
int with_memory_held(const std::function<int(const std::function<void()>&)>& check) {
    const pid_t child = fork();
    if (child == 0) {
        rlimit previous{};
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        if (pages <= 0 || getrlimit(RLIMIT_AS, &previous) != 0) {
            _exit(99);
        }
        rlimit held = previous;
        held.rlim_cur =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 65536;
        if (setrlimit(RLIMIT_AS, &held) != 0) {
            _exit(99);
        }
        _exit(check([&previous] { (void)setrlimit(RLIMIT_AS, &previous); }));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return 99;
    }
    return WEXITSTATUS(status);
}

// A window that could not grow for want of memory stays as it is: the
// channel does not ask again at every window, even once memory is back.
TEST_F(ByteFileTest, AWindowThatCannotGrowIsNotAskedAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's run-time needs more address space than a limit leaves";
#endif
    ASSERT_EQ(open_byte_file(1, "out.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
    const int result = with_memory_held([](const std::function<void()>& lift) {
        unsigned char* room = nullptr;
        // A large output's window: an allocation of its own, above the
        // limit, where a small one could still come from the heap's room.
        expect_writes(channel(1), WRITE_BEHIND_FROM);
        if (write_window(channel(1), room) != FIRST_WINDOW_SIZE) {
            return 2;  // the window grew: the limit did not hold
        }
        mark_written(channel(1), FIRST_WINDOW_SIZE);
        lift();
        const std::size_t later = write_window(channel(1), room);
        return later == FIRST_WINDOW_SIZE ? 0 : 1;
    });
    ASSERT_NE(result, 99) << "the child could not hold its memory";
    if (result == 2) {
        // qemu's user-mode emulation does not pass the limit on.
        GTEST_SKIP() << "the address-space limit is not enforced here";
    }
    EXPECT_EQ(result, 0) << "the channel asked again for the window it could not have";
}

// A write that fails on the writer thread is reported by the channel, ends
// the thread at the flush, leaves the file a true prefix of what was written,
// cut to what the system took, and is ordered among the
// caller's own failures as the moment its window was handed over, not when
// the thread came to it.
TEST_F(ByteFileTest, AWriteThatFailsBehindIsReportedInItsPlace) {
    const auto limit = static_cast<std::size_t>(WRITE_BEHIND_FROM) + 5 * LARGE_WINDOW_SIZE + 1000;
    for (const bool write_first : {true, false}) {
        SCOPED_TRACE(write_first ? "the write fails first" : "the read fails first");
        write_file("shrinks.bin", Bytes(3 * WINDOW_SIZE, 0x41));
        ASSERT_EQ(open_byte_file(1, "shrinks.bin", OPEN_AS_INPUT), FILE_SUCCESS);
        // An older output longer than all that is written: its tail goes too.
        write_file("out.bin", Bytes(limit + 8 * WINDOW_SIZE, 0xEE));
        ASSERT_EQ(open_byte_file(2, "out.bin", OPEN_AS_OUTPUT), FILE_SUCCESS);
        expect_writes(channel(2), 2 * static_cast<std::int64_t>(limit));
        const auto fail_read = [] {
            fs::resize_file("shrinks.bin", 4);
            const unsigned char* bytes = nullptr;
            while (read_window(channel(1), bytes) > 0) {
                mark_read(channel(1), WINDOW_SIZE);
            }
            EXPECT_EQ(file_error(channel(1)), ERROR_SHRANK);
        };
        if (!write_first) {
            fail_read();
        }
        std::size_t written = 0;
        bool behind = false;
        {
            const FileSizeLimit limited(limit);
            // The writes past the limit end when the channel refuses room.
            (void)write_pattern(2, written, limit + 6 * LARGE_WINDOW_SIZE, behind);
            if (write_first) {
                fail_read();
            }
            EXPECT_EQ(flush_and_truncate(channel(2)), FILE_IO_ERROR)
                << "a write past the limit went unseen";
            EXPECT_FALSE(writer_runs(2)) << "the writer thread outlived the failed flush";
        }
        EXPECT_TRUE(behind) << "the failure was not made on the writer thread";
        EXPECT_EQ(file_error(channel(2)), EFBIG);
        EXPECT_EQ(failed_before(channel(2), channel(1)), write_first);
        EXPECT_EQ(failed_before(channel(1), channel(2)), !write_first);
        EXPECT_EQ(close_byte_file(channel(2)), FILE_IO_ERROR);
        // The write that reaches the limit puts the bytes below it, and the
        // next one goes on from there to fail: none of them is lost.
        const Bytes kept = read_file("out.bin");
        EXPECT_EQ(kept.size(), limit) << "a short write lost bytes or was not carried on";
        EXPECT_EQ(kept, pattern(kept.size())) << "the output is not a prefix of what was written";
        struct stat status {};
        ASSERT_EQ(stat("out.bin", &status), 0);
        EXPECT_LT(static_cast<std::size_t>(status.st_blocks) * 512, limit + LARGE_WINDOW_SIZE)
            << "the room reserved for the bytes expected was kept past the end";
        close_all_files();
    }
}
#endif

}  // namespace
