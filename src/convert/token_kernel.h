// Block kernels of the token rewriter: pure functions that rewrite the lead
// bytes of a block of the token stream in memory, carrying across calls
// whether the next byte is an operand. Every version gives the same bytes;
// they differ only in the processor instructions they use, and all of that
// lives in token_kernel.cpp.
#pragma once

#include <cstddef>
#include <span>

#include "token_format.h"

// Rewrites `count` bytes from `in` into `out` (the two do not overlap), the
// first of them being a lead or an operand as `state` says. Returns the state
// after the last byte. A count of 0 writes nothing and returns `state`. The
// buffers need no alignment; nothing outside the `count` bytes of either is
// read or written, so a block may be split anywhere into calls that carry the
// state.
using RewriteKernel = TokenState (*)(const unsigned char* in, unsigned char* out, std::size_t count,
                                     TokenState state);

struct KernelVersion {
    const char* name;  // "portable", "sse2", "avx2", "avx512bw" or "neon"
    RewriteKernel rewrite;
};

// The portable version, for any processor.
TokenState rewrite_block_portable(const unsigned char* in, unsigned char* out, std::size_t count,
                                  TokenState state);

// Every version this processor can run, the portable one first and the
// fastest last: on x86-64 portable, sse2, then avx2 where the processor has
// it and avx512bw where it has AVX-512BW too; on ARM64 portable and neon;
// elsewhere portable alone. Asked of the
// processor on the first call; safe on any thread, first or not.
std::span<const KernelVersion> available_kernels();

// The fastest version this processor can run, the one both programs convert
// with. Safe on any thread, as available_kernels.
const KernelVersion& chosen_kernel();
