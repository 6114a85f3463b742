// The name an output takes while it is written, the same on every system:
// ".NAME.partial." and six letters or digits, which no run takes for an
// input or an output, and which the clean-up pattern ".*.dt3.partial.*"
// finds.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest temporary name, in bytes: a file name of 255 bytes, which
// POSIX file systems hold (NAME_MAX); in UTF-16, which Windows counts in, a
// name never has more units than its UTF-8 has bytes, so it fits its 255
// units too.
inline constexpr std::size_t TEMPORARY_NAME_MOST = 255;

// Writes into `temporary`, NUL-ended, the name of a new temporary for the output `name` (a file
// name, no folder): "." NAME ".partial." and six letters or digits drawn from `entropy` and the
// count of names made so far. Beyond TEMPORARY_NAME_MOST, NAME is cut before its extension at
// the start of a character, so the extension stays; one too long for that is cut from its end.
void make_temporary_name(const char* name, std::uint64_t entropy,
                         char (&temporary)[TEMPORARY_NAME_MOST + 1]);
