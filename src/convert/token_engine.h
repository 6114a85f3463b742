// The push step of the conversion: the one place that knows where a stream
// stands (in its header, before a lead, before an operand) and what its end
// adds. Bytes are pushed in, in pieces of any size, and come out converted,
// the bulk through a block kernel (token_kernel.h); every way in (the
// library's stream, buffer and file calls, and the programs' channels) goes
// through it.
//
// Each byte pushed gives exactly one byte out, so a push converts as many
// bytes as both its input and its room hold, and holds none back: what is out
// is always a prefix of the whole conversion. A lead whose operand has not
// come yet is written at once, since its rewrite depends on the lead alone.
// What the end rules add is a run of 0x00 bytes, at most END_BYTES_AT_MOST:
// the header's padding to HEADER_LENGTH bytes, then 0x00 0x00 for the one
// token pass an input that ended within or at its header still makes (a lead
// read as 0x00, a control code, and its operand), or else 0x00 for the
// operand of a last lead that has none.
#pragma once

#include <cstddef>

#include "token_format.h"
#include "token_kernel.h"

inline constexpr std::size_t END_BYTES_AT_MOST = HEADER_LENGTH + 2;

// Where one conversion stands between pushes. Made by start_engine; a plain
// record, with no memory of its own, that may be copied or dropped anywhere.
struct TokenEngine {
    RewriteKernel kernel;
    unsigned char header_left;  // header bytes still to copy
    TokenState state;           // what the next token byte is
    bool began;                 // a token byte has been pushed
    bool ending;                // the input has ended: only end bytes come now
    unsigned char end_left;     // end bytes still to write, once ending
};

// Returns an engine at the start of a stream, rewriting blocks with `kernel`.
TokenEngine start_engine(RewriteKernel kernel);

// Converts the first min(`size`, `room`) bytes of `in` into `out` (the two do
// not overlap) and returns that count, the bytes taken and written alike.
// Not to be called once end_input has been.
std::size_t push_bytes(TokenEngine& engine, const unsigned char* in, std::size_t size,
                       unsigned char* out, std::size_t room);

// Marks the input of `engine` as ended, its last byte pushed: from now on
// only end bytes come. Returns how many the end rules add, at most
// END_BYTES_AT_MOST. A second call changes nothing and returns those left.
std::size_t end_input(TokenEngine& engine);

// Writes up to `room` of the end bytes still to come into `out` and returns
// how many it wrote, calling end_input first if it has not been called.
std::size_t push_end(TokenEngine& engine, unsigned char* out, std::size_t room);

// True once the input has ended and every end byte is out: the whole
// conversion has been written.
inline bool conversion_whole(const TokenEngine& engine) {
    return engine.ending && engine.end_left == 0;
}
