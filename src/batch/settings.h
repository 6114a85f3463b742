// What the command line of dt3conv-batch asks for: its options, from the
// one table of them that the parser and the help are both made from
// (settings.cpp), and its operands.
#pragma once

#include "convert_file.h"
#include "platform/outputs.h"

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

// What a command line asks for.
enum SettingsRequest : unsigned char {
    SETTINGS_RUN,  // a run over the operands
    SETTINGS_HELP,
    SETTINGS_VERSION,
    SETTINGS_REFUSED,  // a usage error
};

// Why a command line is refused: the word at fault as it was given ("-x",
// "--ver", "-c", an operand), the value given apart from it ("-j 4x": "4x";
// nullptr for none) and the reason.
struct UsageError {
    const char* word;  // an argument, or `short_word`
    const char* value;
    char reason[256];
    char short_word[3];  // a short option as a word: "-x"
};

// Reads the options of the command line `argc`, `argv` into `settings`,
// zeroed before, up to the first --help or --version, and checks them.
// Returns SETTINGS_RUN with the operands left in argv[1] to
// argv[`operands`]; SETTINGS_HELP or SETTINGS_VERSION; or SETTINGS_REFUSED
// with `error` filled in: an unknown or ambiguous option, a wrong value (a
// list of --failed-names named as inputs and outputs are among them),
// --check with -u, -c with more than one operand or with an option it has
// no use for, and under -o an operand whose output would leave DIR (a name
// with a ".." component, or with -r one whose last component is "..").
SettingsRequest parse_settings(int argc, char* argv[], Settings& settings, int& operands,
                               UsageError& error);

// As parse_settings, for the program `program`, ending the process for
// --help and --version (status 0, or 1 when standard output cannot be
// written) and for a usage error (status 2, with the message and the usage
// line on standard error). Returns the count of operands.
int read_settings(int argc, char* argv[], const char* program, Settings& settings);

// Prints "PROGRAM: WORD: reason" (with ": VALUE" after WORD when given) and
// the usage line on standard error, and ends the process with status 2.
[[noreturn]] void usage_error(const char* program, const char* word, const char* reason,
                              const char* value = nullptr);
