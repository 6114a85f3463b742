// The conversion of one file, shared by every program that converts: open
// the input and the output, refuse one file for both, rewrite, write out and
// cut, close, and say what failed first in one line.
#pragma once

#include "message_line.h"

// One conversion: the channels it may use, both not open, the two names, the
// program that speaks in its messages, and whether the output must reach
// stable storage before the conversion counts as done. With `from_standard_input`
// the input is the process's standard input and with `to_standard_output`
// the output its standard output (open_standard_input,
// open_standard_output); the names then only name them in messages.
struct Conversion {
    int input;
    int output;
    const char* input_name;
    const char* output_name;
    const char* program;
    bool sync;
    bool from_standard_input;
    bool to_standard_output;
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
// open, or for a stream whose length was not known at its open).
bool convert_file(const Conversion& job, MessageLine& message, long long* bytes);
