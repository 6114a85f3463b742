// What the command line of dt3conv-batch asks for: its options, from the
// one table of them that the parser and the help are both made from
// (settings.cpp), and its operands.
#pragma once

#include "convert_file.h"
#include "platform.h"

// Jobs a run may have: each converts with a converter of its own and holds
// one slot of the record of temporaries (platform.h).
inline constexpr int MOST_JOBS = 127;
static_assert(MOST_JOBS <= TEMPORARY_SLOTS, "a slot of temporaries for each job");

struct Settings {
    bool null_separated;
    bool recursive;
    bool sync;
    bool quiet;
    bool verbose;
    bool update;
    bool check;
    const char* output_folder;  // -o DIR, or nullptr
    const char* failed_names;   // --failed-names=FILE, or nullptr
    bool to_standard_output;    // -c: one file, or standard input, to standard output
    int jobs;  // 1 to MOST_JOBS; the processors this process may run on for 0 or none
};

// Reads the options of the command line into `settings`; the operands are
// left in argv[1] to argv[returned count]. Ends the process for --help and
// --version (status 0, or 1 when standard output cannot be written) and for
// a usage error (status 2, with the message and the usage line on standard
// error), -c with more than one operand, with -r or with -0 included.
int read_settings(int argc, char* argv[], const char* program, Settings& settings);

// Prints "PROGRAM: WORD: reason" (with ": VALUE" after WORD when given) and
// the usage line on standard error, and ends the process with status 2.
[[noreturn]] void usage_error(const char* program, const char* word, const char* reason,
                              const char* value = nullptr);
