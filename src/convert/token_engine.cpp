/*
 * Copies the header bytes, sends the rest through the kernel, and finishes with zero bytes. All
 * progress sits in the engine record, so both input and end bytes may be split over calls. Pushes
 * come first, then push_end until none remain.
 */
#include "token_engine.h"

#include <cstring>

TokenEngine start_engine(RewriteKernel kernel) {
    return TokenEngine{.kernel = kernel,
                       .header_left = HEADER_LENGTH,
                       .state = NEXT_IS_LEAD,
                       .began = false,
                       .ending = false,
                       .end_left = 0};
}

std::size_t push_bytes(TokenEngine& engine, const unsigned char* in, std::size_t size,
                       unsigned char* out, std::size_t room) {
    const std::size_t count = size < room ? size : room;
    // With 5 header bytes left, a push of 3 copies 3; a following push of 10 copies 2 and converts
    // 8.
    const std::size_t header = engine.header_left < count ? engine.header_left : count;
    if (header > 0) {
        std::memcpy(out, in, header);
        engine.header_left = static_cast<unsigned char>(engine.header_left - header);
    }
    if (count > header) {
        // The returned state lets the next push begin with an operand.
        engine.state = engine.kernel(in + header, out + header, count - header, engine.state);
        engine.began = true;
    }
    return count;
}

std::size_t end_input(TokenEngine& engine) {
    // push_end comes here on each call; counting again would bring back end bytes already written.
    if (!engine.ending) {
        engine.ending = true;
        // Within or at the header, the token pass reads 0x00 twice: a
        // control code and its operand.
        const bool token_pass = !engine.began;
        // A 3-byte input gets 2 + 2 = 4 zero bytes.
        engine.end_left = static_cast<unsigned char>(engine.header_left +
                                                     (token_pass                        ? 2
                                                      : engine.state == NEXT_IS_OPERAND ? 1
                                                                                        : 0));
    }
    return engine.end_left;
}

std::size_t push_end(TokenEngine& engine, unsigned char* out, std::size_t room) {
    (void)end_input(engine);
    const std::size_t count = engine.end_left < room ? engine.end_left : room;
    if (count > 0) {
        std::memset(out, 0, count);
        engine.end_left = static_cast<unsigned char>(engine.end_left - count);
    }
    return count;
}
