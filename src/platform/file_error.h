// The reasons a channel records for its failures, and their texts: an errno
// value, or one of the converter's own codes below, all negative so that they
// never meet an errno value. The platform layer and the channels both return
// them; this is the one list.
#pragma once

#include <cerrno>
#include <cstring>

// A file that opened but is not a regular file, where only one will do (the
// input).
inline constexpr int ERROR_NOT_REGULAR = -1;

// A file that ended before the length taken at its open.
inline constexpr int ERROR_SHRANK = -2;

// An output that cannot be positioned (a FIFO or a socket).
inline constexpr int ERROR_NOT_SEEKABLE = -3;

// A name read from a line that holds a NUL byte, which no file name can.
inline constexpr int ERROR_NUL_IN_NAME = -4;

// A symbolic link (on Windows, a reparse point) where a walk of folders
// follows none: a folder, a file or an output found, or put, in its place.
inline constexpr int ERROR_SYMBOLIC_LINK = -5;

// An input whose size or times at the end of its read differ from those at
// its open, or whose name leads to another file by then.
inline constexpr int ERROR_CHANGED = -6;

// Text of a recorded failure `error`: the converter's own wording for the
// codes above, the system's reason for an errno value. The batch converter's
// workers call it at once: the C libraries the programs run on (glibc from
// 2.32 on, the Windows C runtime) give strerror's text from a constant table,
// or for an unknown value from a buffer of the calling thread's own.
inline const char* error_text(int error) {
    switch (error) {
    case ERROR_NOT_REGULAR:
        return "Not a regular file";
    case ERROR_SHRANK:
        return "File shrank while being read";
    case ERROR_NOT_SEEKABLE:
        return "Not a regular file or device";
    case ERROR_SYMBOLIC_LINK:
        return "Symbolic link, not followed";
    case ERROR_CHANGED:
        return "Changed while it was read";
    case ERROR_NUL_IN_NAME:
        return "Name holds a NUL byte (-0 reads names that end with one)";
    default:
        return std::strerror(error);
    }
}

// The errno value of a failure just seen, never 0.
inline int last_error() {
    return errno != 0 ? errno : EIO;
}
