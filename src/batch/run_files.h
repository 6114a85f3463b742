// The files a batch writes that are none of its outputs: the list of
// --failed-names and standard error. None may be an input of the run: a
// list named as inputs and outputs are (*.dt, *.dt3) is refused by the
// options, and an input that is one of these files by its identity is
// refused here, before anything is written when it is an operand, else as
// one failed file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "byte_file.h"
#include "settings.h"

// The identities (FileFacts) of those of them that are regular files, the
// only kind an input can be; 0, 0 for none.
struct RunFiles {
    std::uint64_t standard_error[2];
    std::uint64_t failed_names[2];
};

// Notes in `files` the run's own files that `settings` gives: standard
// error, and unless -c the list of --failed-names as it is now (standard
// output for "-"; nothing yet for a list still to be made). Returns true;
// or false, with `error` filled in, when one of the `operand_count`
// `operands` (with -c and none or "-", standard input) is one of them.
bool note_run_files(RunFiles& files, const Settings& settings, char* const* operands,
                    int operand_count, UsageError& error);

// Notes in `files` the list of --failed-names once opened as `stream`,
// which may have made it.
void note_failed_names(RunFiles& files, std::FILE* stream);

// Why the input open on `input` is not to be converted: the reason of the
// run's file it is, or nullptr when it is none of them.
const char* run_file_reason(const RunFiles& files, const ByteFile& input);
