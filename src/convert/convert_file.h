// The conversion of one file, shared by every program that converts: open
// the input and the output, refuse one file for both, rewrite, write out and
// cut, close, and say what failed first in one line.
#pragma once

#include <cstddef>

#include "message_line.h"

struct PlatformFolder;

// One conversion: the channels it may use, both not open, the two names, the
// program that speaks in its messages, and whether the output must reach
// stable storage before the conversion counts as done. A file found by a
// walk of folders is opened in the open `folder` that holds it, by the names
// from `leaf` bytes on: nothing on its path can then be swapped for a link
// between the walk and the opens, and the two files must not be links
// themselves. With no folder (and `leaf` 0) the names are opened as they
// are.
struct Conversion {
    int input;
    int output;
    const char* input_name;
    const char* output_name;
    const char* program;
    bool sync;
    const PlatformFolder* folder;
    std::size_t leaf;
};

// Converts `job.input_name` into `job.output_name` on the channels of `job`,
// which are both closed again on return. Returns true when the whole output
// was handed to the system (and, with `job.sync`, to stable storage). On
// failure returns false with `message` holding the one unwritten line that
// tells the failure which came first:
//   PROGRAM: NAME: reason
//   PROGRAM: INPUT: reason (OUTPUT is incomplete)
//   PROGRAM: INPUT and OUTPUT are the same file
// `message` is expected empty; names are quoted as add_name quotes them.
// `bytes`, when not null, receives the input's length (0 when it did not
// open).
bool convert_file(const Conversion& job, MessageLine& message, long long* bytes);
