#include "token_rewriter.h"

#include "byte_file.h"

namespace {

// The conversion as tables, built once at compile time from rewrite_lead and
// takes_operand. written[0][b] is what byte b becomes when it is a lead byte,
// written[1][b] what it becomes as an operand (itself); operand_after[b] tells
// whether lead byte b is followed by an operand.
struct Tables {
    unsigned char written[2][256];
    bool operand_after[256];
};

constexpr Tables make_tables() {
    Tables tables{};
    for (int value = 0; value < 256; ++value) {
        const auto b = static_cast<unsigned char>(value);
        tables.written[0][value] = rewrite_lead(b);
        tables.written[1][value] = b;
        tables.operand_after[value] = takes_operand(b);
    }
    return tables;
}

constexpr Tables TABLES = make_tables();

}  // namespace

void rewrite_tokens(int input, int output) {
    unsigned char cell = 0;
    for (int i = 0; i < HEADER_LENGTH; ++i) {
        read_byte(input, cell);
        write_byte(output, cell);
    }
    // One byte per pass: a lead byte, re-encoded, or the operand after it,
    // copied. Which of the two a byte is, is looked up, never branched on: on
    // data with no pattern such a branch would be mispredicted about every
    // third byte. For the same reason at_end, which has no effect, is asked
    // after every byte, and its answer is taken only when a whole token has
    // been written.
    unsigned operand = 0;  // 1 when the next byte is an operand
    for (;;) {
        read_byte(input, cell);
        const unsigned char byte = cell;
        cell = TABLES.written[operand][byte];
        write_byte(output, cell);
        operand = (operand ^ 1U) & static_cast<unsigned>(TABLES.operand_after[byte]);
        const auto token_done = static_cast<unsigned>(operand == 0);
        if ((token_done & static_cast<unsigned>(at_end(input))) != 0) {
            return;
        }
    }
}
