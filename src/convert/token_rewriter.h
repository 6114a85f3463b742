// Token rewriting: copies the header of a ".dt" stream and re-encodes the lead
// bytes of its tokens into the ".dt3" encoding.
//
// A token is a lead byte, followed by one operand byte when the lead lies in
// 0x00-0x1F (control code), 0x80-0x9F (packed code) or 0xA0-0xBF (short code).
// Packed codes 100fffgg become 10fff0gg, short codes become 0xC0 + their low
// three bits; every other lead byte and every operand is copied.
#pragma once

#include "token_kernel.h"

inline constexpr int HEADER_LENGTH = 5;

// Returns the output lead byte for the input lead byte `lead`.
constexpr unsigned char rewrite_lead(unsigned char lead) {
    if (lead < 0x20) {
        return lead;  // control code
    }
    if (lead < 0x80) {
        return lead;  // plain byte
    }
    if (lead < 0xA0) {
        return static_cast<unsigned char>(0x80 + ((lead & 0x1C) << 1) + (lead & 0x03));
    }
    if (lead < 0xC0) {
        return static_cast<unsigned char>(0xC0 + (lead & 0x07));
    }
    return lead;  // plain byte
}

// True when a token with lead byte `lead` carries an operand byte.
constexpr bool takes_operand(unsigned char lead) {
    return lead < 0x20 || (lead >= 0x80 && lead < 0xC0);
}

// Converts the stream on channel `input` into channel `output`, both open.
// Copies HEADER_LENGTH bytes, then rewrites one token after another; after
// each whole token (at least one, even when the header used up the input) it
// stops if at_end(input) holds. Reads past the length at open yield 0x00, so
// a missing operand is written as 0x00. The tokens go through the channels'
// windows a block at a time, rewritten by the fastest kernel this processor
// has; the header, the last token and whatever the windows cannot serve go
// through read_byte and write_byte. No status is looked at: failures stay
// recorded in the channels for the caller to report.
void rewrite_tokens(int input, int output);

// As rewrite_tokens, with `kernel` rewriting the blocks.
void rewrite_tokens_with(int input, int output, RewriteKernel kernel);
