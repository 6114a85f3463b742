// Token rewriting: copies the header of a ".dt" stream and re-encodes the lead
// bytes of its tokens into the ".dt3" encoding, by the rules of
// token_format.h.
#pragma once

#include "token_format.h"
#include "token_kernel.h"

// Converts the stream on channel `input` into channel `output`, two distinct
// channels, both open, with `kernel` rewriting the blocks.
// Copies HEADER_LENGTH bytes, then rewrites one token after another; after
// each whole token (at least one, even when the header used up the input) it
// stops if at_end(input) holds. Reads past the length at open yield 0x00, so
// a missing operand is written as 0x00. A read that fails (file_error on
// `input`) is no end of the input: nothing more is written, neither the byte
// that was not read nor a token after it, so the output ends as a true prefix
// of the conversion, with what was read. The header goes through read_byte and
// write_byte; the tokens go through the channels' windows a block at a time,
// and only the last token's missing operand goes a byte at a time, as do the
// tokens when no window can be had (an input that ends within its header).
// The output is told first how many bytes to expect
// (expect_writes), so that a large one is written on a thread of the
// channel's own while the rewriting goes on; the rewriting itself is one pass
// on the caller's thread. No status is looked at: failures stay recorded in
// the channels for the caller to report.
void rewrite_tokens(int input, int output, RewriteKernel kernel);
