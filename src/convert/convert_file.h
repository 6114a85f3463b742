// The conversion of one file as the programs do it: open the input and the
// output, refuse one file for both, convert on a converter (conversion.h),
// and say what failed first in one line.
#pragma once

#include "conversion.h"
#include "message_line.h"

// One conversion: the two names, the program that speaks in its messages,
// and whether the output must reach stable storage before the conversion
// counts as done. For convert_file, the input is the process's standard
// input with `from_standard_input` and the output its standard output with
// `to_standard_output`, the names then naming them only in messages.
struct Conversion {
    const char* input_name;
    const char* output_name;
    const char* program;
    bool sync;
    bool from_standard_input;
    bool to_standard_output;
};

// Converts `job.input_name` into `job.output_name` on the files of
// `converter`, neither open, both closed on return. Returns true once the
// whole output is with the system (with `job.sync`, on stable storage);
// else false, with the line of the first failure in `message`, empty
// before: "PROGRAM: NAME: reason" for an open, else as convert_opened's.
bool convert_file(const Converter& converter, const Conversion& job, MessageLine& message);

// The rest of convert_file once both files of `converter` are open: one
// file as both is refused, both closed, with "PROGRAM: INPUT and OUTPUT are
// the same file" in `message`; else it returns as finish_conversion.
bool convert_opened(const Converter& converter, const Conversion& job, MessageLine& message);

// Rewrites the open input of `converter` into its open output, a distinct
// file, writes it out (with `job.sync` to stable storage), cuts and closes
// both. Returns true, or false with "PROGRAM: NAME: reason" of the first
// failure in `message`, a read's followed by " (OUTPUT is incomplete)"
// unless `whole`: an output of its own, which the caller removes.
bool finish_conversion(const Converter& converter, const Conversion& job, MessageLine& message,
                       bool whole);

// As finish_conversion for an output of its own (`whole`), but one that succeeds leaves the
// output open, written out and cut, for close_conversion_output. On failure both are closed.
bool finish_conversion_but_output(const Converter& converter, const Conversion& job,
                                  MessageLine& message);

// Closes the output left open by finish_conversion_but_output. Returns true, or false with
// "PROGRAM: OUTPUT: reason" in `message`.
bool close_conversion_output(const Converter& converter, const Conversion& job,
                             MessageLine& message);

// Adds "PROGRAM: INPUT and OUTPUT are the same file" to `message`.
void add_same_file(MessageLine& message, const Conversion& job);
