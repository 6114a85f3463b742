// The numbered channels of dt3conv: a fixed table of CHANNEL_COUNT byte
// files (byte_file.h), numbered 1 to CHANNEL_COUNT, with one clock for
// their failures. A program reserves the lowest free number, opens a file on
// it by the rule of its side and passes the number to the byte calls;
// channel() gives the record behind a number to every other call. A number
// outside 1 to CHANNEL_COUNT behaves everywhere as a channel that is not
// open. close_all_files closes every open channel in ascending order; the
// program registers it to run at process exit.
//
// Threads: reserve_channel and close_all_files look at every entry, for a
// program with one thread or a moment when no other thread opens or closes
// a channel; calls on distinct channels may come from distinct threads.
#pragma once

#include <array>

#include "byte_file.h"

inline constexpr int CHANNEL_COUNT = 254;

// The records of the table, each with the table's clock from the start;
// entry 0, never open, stands for every number outside 1 to CHANNEL_COUNT.
extern std::array<ByteFile, CHANNEL_COUNT + 1> byte_files;

// Returns the record of channel `number`: entry 0, which is never open, for
// a number outside 1 to CHANNEL_COUNT.
inline ByteFile& channel(int number) {
    if (static_cast<unsigned>(number) - 1U >= static_cast<unsigned>(CHANNEL_COUNT)) {
        return byte_files[0];
    }
    return byte_files[static_cast<std::size_t>(number)];
}

// Returns the lowest channel number whose channel is not open, or 0 when all
// are. Reserves nothing: two calls with no open between them return the same
// number.
int reserve_channel();

// The rule a channel is opened by: that of a conversion's input
// (open_input_file) or of its output (open_output_file).
enum ChannelRule : unsigned char {
    OPEN_AS_INPUT,
    OPEN_AS_OUTPUT,
};

// Opens `name` on channel `number` by `rule`. Returns as open_input_file or
// open_output_file; FILE_BAD_CALL for a number outside 1 to CHANNEL_COUNT or
// a channel already open, which is then left as it was.
FileStatus open_byte_file(int number, const char* name, ChannelRule rule);

// Reads one byte of channel `number` into `cell`, as read_byte on its record
// does.
inline FileStatus read_byte(int number, unsigned char& cell) {
    return read_byte(channel(number), cell);
}

// Writes `byte` to channel `number`, as write_byte on its record does.
inline FileStatus write_byte(int number, unsigned char byte) {
    return write_byte(channel(number), byte);
}

// True when channel `number` is not open, or at its end (at_end).
inline bool at_end(int number) {
    return at_end(channel(number));
}

// Closes every open channel, from 1 up, ignoring failures: for a program to
// register with atexit, so that an early exit closes what is open.
void close_all_files();
