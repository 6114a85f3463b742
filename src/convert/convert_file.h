// The conversion of one file as the programs do it: open the input and the
// output, refuse one file for both, convert on a converter (conversion.h),
// and say what failed first in one line.
#pragma once

#include <cstddef>

#include "conversion.h"
#include "message_line.h"

struct PlatformFolder;

// One conversion: the two names, the program that speaks in its messages,
// and whether the output must reach stable storage before the conversion
// counts as done. A file found by a walk of folders is opened in the open
// `folder` that holds it, by the names from `leaf` bytes on: nothing on its
// path can then be swapped for a link between the walk and the opens, and
// the two files must not be links themselves. With no folder (and `leaf` 0)
// the names are opened as they are.
// With `from_standard_input` the input is the process's standard input, and
// with `to_standard_output` the output its standard output
// (open_standard_input, open_standard_output); the names then only name them
// in messages.
struct Conversion {
    const char* input_name;
    const char* output_name;
    const char* program;
    bool sync;
    const PlatformFolder* folder;
    std::size_t leaf;
    bool from_standard_input;
    bool to_standard_output;
};

// Converts `job.input_name` into `job.output_name` on the files of
// `converter`, neither open, which are both closed again on return. Returns
// true when the whole output was handed to the system (and, with
// `job.sync`, to stable storage). On failure returns false with `message`
// holding the one unwritten line that tells the failure which came first:
//   PROGRAM: NAME: reason
//   PROGRAM: INPUT: reason (OUTPUT is incomplete)
//   PROGRAM: INPUT and OUTPUT are the same file
// `message` is expected empty; names are quoted as add_name quotes them.
// `bytes`, when not null, receives the input's length (0 when it did not
// open, or for a stream whose length was not known at its open).
bool convert_file(const Converter& converter, const Conversion& job, MessageLine& message,
                  long long* bytes);

// The rest of convert_file once both files of `converter` are open: refuses
// one file as both (closing both), else converts as finish_conversion does.
bool convert_opened(const Converter& converter, const Conversion& job, MessageLine& message);

// The rest of a conversion on `converter` whose two files are open already
// and distinct: rewrites the input into the output, writes the output out
// (to stable storage with `job.sync`), cuts it, closes both and returns as
// convert_file does. With `whole`, the output is a file of its own that the
// caller removes on failure, so a read that failed is said without
// "(OUTPUT is incomplete)".
bool finish_conversion(const Converter& converter, const Conversion& job, MessageLine& message,
                       bool whole);

// Adds "PROGRAM: INPUT and OUTPUT are the same file" to `message`.
void add_same_file(MessageLine& message, const Conversion& job);
