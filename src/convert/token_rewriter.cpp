#include "token_rewriter.h"

#include <algorithm>

#include "byte_file.h"

namespace {

// Reads one byte of channel `input` into `cell`. Returns false when reading
// failed: the byte was never read, and nothing is to be written for it. Past
// the input's length at open the byte is 0x00, and true.
bool read_cell(int input, unsigned char& cell) {
    read_byte(input, cell);
    return file_error(input) == 0;
}

// Rewrites one token a byte at a time, as far as its bytes could be read.
void rewrite_token(int input, int output) {
    unsigned char cell = 0;
    if (!read_cell(input, cell)) {
        return;
    }
    const bool operand = takes_operand(cell);
    write_byte(output, rewrite_lead(cell));
    if (operand && read_cell(input, cell)) {
        write_byte(output, cell);
    }
}

}  // namespace

void rewrite_tokens(int input, int output, RewriteKernel kernel) {
    // Only bytes really read, or the 0x00 past the input's length at open,
    // are written: after a failed read the output stops where the input did.
    unsigned char cell = 0;
    for (int i = 0; i < HEADER_LENGTH; ++i) {
        if (!read_cell(input, cell)) {
            return;
        }
        write_byte(output, cell);
    }
    // The output gives about one byte for each byte of input left; told so,
    // it writes a large output behind this thread. A stream whose end is not
    // known yet tells nothing.
    const std::int64_t length = file_length(input);
    if (length >= 0) {
        expect_writes(output, length - file_position(input));
    }
    // Whole windows while the input gives them. The input's windows end at
    // its length at open, so the kernel sees every byte of the token stream
    // and no other.
    TokenState state = NEXT_IS_LEAD;
    bool began = false;
    const unsigned char* bytes = nullptr;
    unsigned char* room = nullptr;
    std::size_t readable = 0;
    while ((readable = read_window(input, bytes)) > 0) {
        began = true;
        const std::size_t writable = write_window(output, room);
        if (writable == 0) {
            // The output failed: the input is still read to its end, a
            // window at a time, and nothing more is written.
            mark_read(input, readable);
            continue;
        }
        const std::size_t count = std::min(readable, writable);
        state = kernel(bytes, room, count, state);
        mark_read(input, count);
        mark_written(output, count);
    }
    // The operand of the last token the windows began, read as 0x00 when the
    // input ends before it; then the tokens the windows did not reach, at
    // least one in all. Both belong to the input's true end: a read that
    // failed ends the output with the last byte read.
    if (state == NEXT_IS_OPERAND && read_cell(input, cell)) {
        write_byte(output, cell);
    }
    if ((began && at_end(input)) || file_error(input) != 0) {
        return;
    }
    do {
        rewrite_token(input, output);
    } while (!at_end(input));
}
