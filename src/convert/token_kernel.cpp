#include "token_kernel.h"

#include "token_rewriter.h"

TokenState rewrite_block_portable(const unsigned char* in, unsigned char* out, std::size_t count,
                                  TokenState state) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char byte = in[i];
        if (state == NEXT_IS_OPERAND) {
            out[i] = byte;
            state = NEXT_IS_LEAD;
        } else {
            out[i] = rewrite_lead(byte);
            state = takes_operand(byte) ? NEXT_IS_OPERAND : NEXT_IS_LEAD;
        }
    }
    return state;
}

namespace {

constexpr KernelVersion KERNELS[] = {
    {"portable", rewrite_block_portable},
};

}  // namespace

std::span<const KernelVersion> available_kernels() {
    return KERNELS;
}

const KernelVersion& chosen_kernel() {
    static const KernelVersion& chosen = available_kernels().back();
    return chosen;
}
