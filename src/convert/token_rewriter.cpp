#include "token_rewriter.h"

#include "byte_file.h"

namespace {

// What one byte of the token stream becomes, given whether it is a lead byte
// or an operand: the byte to write, and whether the next byte is an operand.
struct Step {
    unsigned char byte;
    bool operand_next;
};

// steps[0][b]: b read as a lead byte; steps[1][b]: b read as an operand.
// Looking the step up instead of branching on the token kind keeps the loop
// free of branches that random data would mispredict.
constexpr auto make_steps() {
    struct {
        Step as[2][256];
    } table{};
    for (int value = 0; value < 256; ++value) {
        const auto b = static_cast<unsigned char>(value);
        table.as[0][value] = Step{rewrite_lead(b), takes_operand(b)};
        table.as[1][value] = Step{b, false};
    }
    return table;
}

constexpr auto STEPS = make_steps();

}  // namespace

void rewrite_tokens(int input, int output) {
    unsigned char cell = 0;
    for (int i = 0; i < HEADER_LENGTH; ++i) {
        read_byte(input, cell);
        write_byte(output, cell);
    }
    // One byte per pass: a lead byte, re-encoded, or the operand that follows
    // it, copied. The end test is made only once a whole token is written.
    bool operand = false;
    for (;;) {
        read_byte(input, cell);
        const Step step = STEPS.as[operand ? 1 : 0][cell];
        cell = step.byte;
        write_byte(output, cell);
        operand = step.operand_next;
        if (!operand && at_end(input)) {
            return;
        }
    }
}
