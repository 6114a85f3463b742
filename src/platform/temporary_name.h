// The name of an output's temporary, one form on every system: it says what
// it is, no later run takes it for an input or an output, and one pattern
// finds every one ('.*.dt3.partial.*' for the outputs NAME.dt3).
#pragma once

#include <cstddef>
#include <cstdint>

// Writes into `text` (room for `most` bytes and a NUL) the temporary name
// for the output `name`: "." NAME ".partial." and six letters or digits
// drawn from `mixed`. When that is longer than `most`, NAME is cut short
// before its extension (from its last '.', ".dt3"), at the start of a UTF-8
// character, so that the name still ends in NAME's extension, ".partial."
// and the six. Returns false, with `text` empty, when `most` leaves no room
// for one byte of NAME before its extension.
bool make_temporary_name(const char* name, std::uint64_t mixed, std::size_t most, char* text);
