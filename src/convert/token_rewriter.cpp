#include "token_rewriter.h"

#include "token_engine.h"

void rewrite_tokens(ByteFile& input, ByteFile& output, RewriteKernel kernel) {
    // The output gives about one byte for each byte of input; told so, it
    // writes a large output behind this thread. A stream whose end is not
    // known yet tells nothing.
    const std::int64_t length = file_length(input);
    if (length >= 0) {
        expect_writes(output, length - file_position(input));
    }
    // Whole windows while the input gives them. The input's windows end at
    // its length at open, so the engine sees every byte of the stream and no
    // other.
    TokenEngine engine = start_engine(kernel);
    const unsigned char* bytes = nullptr;
    unsigned char* room = nullptr;
    std::size_t readable = 0;
    while ((readable = read_window(input, bytes)) > 0) {
        const std::size_t writable = write_window(output, room);
        if (writable == 0) {
            // The output failed: the input is still read to its end, a
            // window at a time, and nothing more is written.
            mark_read(input, readable);
            continue;
        }
        const std::size_t count = push_bytes(engine, bytes, readable, room, writable);
        mark_read(input, count);
        mark_written(output, count);
    }
    // A read that failed is no end of the input: the output ends as it is,
    // with the last byte read, a true prefix of the conversion.
    if (file_error(input) != 0) {
        return;
    }
    unsigned char end[END_BYTES_AT_MOST];
    const std::size_t count = push_end(engine, end, sizeof end);
    for (std::size_t i = 0; i < count; ++i) {
        (void)write_byte(output, end[i]);
    }
}
