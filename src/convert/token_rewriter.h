// Token rewriting: copies the header of a ".dt" stream and re-encodes the lead
// bytes of its tokens into the ".dt3" encoding, by the rules of
// token_format.h.
#pragma once

#include "byte_file.h"
#include "token_format.h"
#include "token_kernel.h"

// Converts the stream on byte file `input` into byte file `output`, two
// distinct records, both open, with `kernel` rewriting the blocks: their
// windows are pushed through one engine (token_engine.h), which copies the
// header, rewrites the tokens and, once the input's windows end at its length
// at open, adds what the end rules add (padding, the one token pass, a
// missing operand as 0x00), written with write_byte. A read that fails
// (file_error on `input`) is no end of the input: nothing more is written, so
// the output ends as a true prefix of the conversion, with what was read. An
// output that fails has the input still read to its end. The output is told
// first how many bytes to expect (expect_writes), so that a large one is
// written on a thread of the channel's own while the rewriting goes on; the
// rewriting itself is one pass on the caller's thread. No status is looked
// at: failures stay recorded in the records for the caller to report.
void rewrite_tokens(ByteFile& input, ByteFile& output, RewriteKernel kernel);
