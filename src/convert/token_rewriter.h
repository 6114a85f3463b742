// Token rewriting: copies the header of a ".dt" stream and re-encodes the lead
// bytes of its tokens into the ".dt3" encoding, by the rules of
// token_format.h. The windows of both byte files are pushed through one
// engine (token_engine.h), which copies the header, rewrites the tokens and,
// once the input's windows end at its length at open, adds what the end
// rules add (padding, the one token pass, a missing operand as 0x00). The
// output is told first how many bytes to expect (expect_writes), so that a
// large one is written on a thread of its channel's own meanwhile.
#pragma once

#include "byte_file.h"
#include "token_format.h"
#include "token_kernel.h"

// Converts the stream on byte file `input` into byte file `output`, two
// distinct open records, `kernel` rewriting the blocks, in one pass on the
// caller's thread. A read that fails ends the output as a true prefix of the
// conversion; an output that fails has the input still read to its end. The
// failures stay in the records (file_error) for the caller to report.
void rewrite_tokens(ByteFile& input, ByteFile& output, RewriteKernel kernel);
