/*
 * Keeps the fixed table of channel records and finds, opens and closes them by number, leaving the
 * file work to byte_file.h.
 */
#include "channel_table.h"

namespace {

// The order of the failures of every channel.
FailureClock table_clock{0};

// The table as the program starts: every channel not open, with its clock.
constexpr std::array<ByteFile, CHANNEL_COUNT + 1> closed_table() {
    std::array<ByteFile, CHANNEL_COUNT + 1> table{};
    for (ByteFile& file : table) {
        file = make_byte_file(&table_clock);
    }
    return table;
}

}  // namespace

// Built at compile time, so code that runs before main already finds every channel closed and with
// its clock.
constinit std::array<ByteFile, CHANNEL_COUNT + 1> byte_files = closed_table();

int reserve_channel() {
    for (int number = 1; number <= CHANNEL_COUNT; ++number) {
        if (!byte_file_open(channel(number))) {
            return number;
        }
    }
    return 0;
}

FileStatus open_byte_file(int number, const char* name, ChannelRule rule) {
    ByteFile& file = channel(number);
    // A number out of range, such as 0 or 255, arrives here as entry 0, which must never be
    // opened.
    if (&file == byte_files.data() || byte_file_open(file)) {
        return FILE_BAD_CALL;
    }
    return rule == OPEN_AS_INPUT ? open_input_file(file, nullptr, name)
                                 : open_output_file(file, name);
}

void close_all_files() {
    for (int number = 1; number <= CHANNEL_COUNT; ++number) {
        // Each close leaves its record not open, so a second call finds nothing to do.
        if (byte_file_open(channel(number))) {
            (void)close_byte_file(channel(number));
        }
    }
}
