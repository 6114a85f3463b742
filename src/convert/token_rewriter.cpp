#include "token_rewriter.h"

#include "byte_file.h"

namespace {

// The conversion as tables, built once at compile time from rewrite_lead and
// takes_operand. A state is LEAD (the next byte starts a token) or OPERAND;
// written[s + b] is what byte b becomes in state s, and operand_after[b] the
// state after lead byte b. The next state is computed from the byte and the
// state with two logic operations, not looked up by the state: a look-up would
// put a load into the chain that runs from each byte to the next.
constexpr unsigned LEAD = 0;
constexpr unsigned OPERAND = 256;

struct Tables {
    unsigned char written[512];
    unsigned short operand_after[256];
};

constexpr Tables make_tables() {
    Tables tables{};
    for (unsigned value = 0; value < 256; ++value) {
        const auto b = static_cast<unsigned char>(value);
        tables.written[LEAD + value] = rewrite_lead(b);
        tables.written[OPERAND + value] = b;
        tables.operand_after[value] = takes_operand(b) ? OPERAND : LEAD;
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
    // One step per byte: a lead byte, re-encoded, or the operand after it,
    // copied. Which of the two a byte is, is looked up, never branched on: on
    // data with no pattern such a branch would be mispredicted about every
    // third byte. For the same reason at_end, which has no effect, is asked
    // after every byte, and its answer is taken only when a whole token has
    // been written.
    unsigned state = LEAD;
    for (;;) {
        read_byte(input, cell);
        const unsigned char byte = cell;
        cell = TABLES.written[state + byte];
        write_byte(output, cell);
        // After a lead byte, its operand if it takes one; after an operand, a lead.
        state = TABLES.operand_after[byte] & (state ^ OPERAND);
        if ((static_cast<unsigned>(state == LEAD) & static_cast<unsigned>(at_end(input))) != 0) {
            return;
        }
    }
}
