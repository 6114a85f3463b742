// What the command line of dt3conv-batch asks for: its options, from the
// one table of them that the parser and the help are both made from
// (settings.cpp), and its operands.
#pragma once

#include "convert_file.h"
#include "exit_status.h"
#include "message_line.h"
#include "platform/outputs.h"

// Jobs a run may have: each converts with a converter of its own and holds
// one slot of the record of temporaries (platform/outputs.h).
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

// Reads the command line `argc`, `argv` into `settings`, zeroed before, up
// to the first --help or --version. Returns SETTINGS_RUN with the operands
// moved to argv[1] to argv[`operands`]; SETTINGS_HELP; SETTINGS_VERSION; or
// SETTINGS_REFUSED with `error` filled in: an option unknown, ambiguous or
// with a wrong value, options that exclude each other, operands -o refuses.
SettingsRequest read_settings(int argc, char* argv[], Settings& settings, int& operands,
                              UsageError& error);

// Fills `error` with `word`, `reason` (copied) and `value` (nullptr for
// none).
void fill_usage_error(UsageError& error, const char* word, const char* reason,
                      const char* value = nullptr);

// Prints the help of dt3conv-batch, named `program`, on standard output.
// Returns EXIT_STATUS_SUCCESS; or EXIT_STATUS_FAILURE, with "PROGRAM:
// standard output: reason" on standard error, when it cannot be written.
ExitStatus print_help(const char* program);

// Prints the version on standard output. Returns as print_help.
ExitStatus print_version(const char* program);

// Adds the line of `error` for `program` to `message`: "PROGRAM: WORD:
// reason", with ": VALUE" after WORD for a value given apart from it.
void add_usage_error(MessageLine& message, const char* program, const UsageError& error);

// Writes the line of `error` (add_usage_error) and the usage line on
// standard error, as well as it can: a usage error ends the run either way.
void print_usage_error(const char* program, const UsageError& error);
