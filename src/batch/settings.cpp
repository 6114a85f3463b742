#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "message_line.h"
#include "options.h"
#include "output_name.h"
#include "platform/file_error.h"
#include "platform/threads.h"

namespace {

enum OptionId : int {
    OPT_NULL,
    OPT_RECURSIVE,
    OPT_JOBS,
    OPT_OUTPUT_DIR,
    OPT_UPDATE,
    OPT_CHECK,
    OPT_SYNC,
    OPT_FAILED_NAMES,
    OPT_QUIET,
    OPT_VERBOSE,
    OPT_STDOUT,
    OPT_HELP,
    OPT_VERSION
};

// The options, in the order of OptionId and of the help. Each help may name
// MOST_JOBS and the default number of jobs, in that order, as "%d".
constexpr OptionSpec OPTIONS[] = {
    {.long_name = "null",
     .short_name = '0',
     .value_name = nullptr,
     .help = "names on standard input end with a NUL byte, not a line break"},
    {.long_name = "recursive",
     .short_name = 'r',
     .value_name = nullptr,
     .help = "a folder FILE stands for every regular *.dt file below it;\n"
             "symbolic links inside are not followed"},
    {.long_name = "jobs",
     .short_name = 'j',
     .value_name = "N",
     .help = "convert N files at once, 1 to %d; 0, the default: one for\n"
             "each processor this process may run on, here %d"},
    {.long_name = "output-dir",
     .short_name = 'o',
     .value_name = "DIR",
     .help = "write each output under DIR at its input's path (a/b.dt ->\n"
             "DIR/a/b.dt3; /x/c.dt -> DIR/x/c.dt3), making folders; a FILE\n"
             "of -r from its last component, as cp -r copies it\n"
             "(/data/archive -> DIR/archive/...)"},
    {.long_name = "update",
     .short_name = 'u',
     .value_name = nullptr,
     .help = "skip a file whose output exists and is not older than it"},
    {.long_name = "check",
     .short_name = 0,
     .value_name = nullptr,
     .help = "write nothing: compare each output with the conversion and\n"
             "name each one missing or different (not with -u)"},
    {.long_name = "sync",
     .short_name = 0,
     .value_name = nullptr,
     .help = "put each output and its folder on stable storage before\n"
             "counting it converted"},
    {.long_name = "failed-names",
     .short_name = 0,
     .value_name = "FILE",
     .help = "write the names not converted to FILE (- for standard\n"
             "output), each ended by a NUL, for a rerun with -0"},
    {.long_name = "quiet",
     .short_name = 'q',
     .value_name = nullptr,
     .help = "no progress line, and no summary unless -v"},
    {.long_name = "verbose",
     .short_name = 'v',
     .value_name = nullptr,
     .help = "a summary line at the end, also when standard error is\n"
             "not a terminal"},
    {.long_name = "stdout",
     .short_name = 'c',
     .value_name = nullptr,
     .help = "convert one FILE.dt, or standard input when there is no\n"
             "FILE or FILE is -, to standard output"},
    {.long_name = "help",
     .short_name = 'h',
     .value_name = nullptr,
     .help = "print this help and exit"},
    {.long_name = "version",
     .short_name = 'V',
     .value_name = nullptr,
     .help = "print the version and exit"},
};
constexpr int OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

// The jobs of a run that names none: the processors this process may run
// on, at most MOST_JOBS.
int default_jobs() {
    const int processors = platform_processor_count();
    return processors < MOST_JOBS ? processors : MOST_JOBS;
}

// Writes `text` to standard output. Returns as print_help.
ExitStatus print_text(const char* program, const char* text) {
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        MessageLine message{};
        add_failure(message, program, "standard output", error_text(errno != 0 ? errno : EIO));
        (void)write_line(message, stderr, program);
        return EXIT_STATUS_FAILURE;
    }
    return EXIT_STATUS_SUCCESS;
}

// True when `name` ends in `suffix`.
bool ends_with(const char* name, const char* suffix) {
    const std::size_t length = std::strlen(name);
    const std::size_t suffix_length = std::strlen(suffix);
    return length >= suffix_length && std::strcmp(name + length - suffix_length, suffix) == 0;
}

// Fills `error` as fill_usage_error does. Returns SETTINGS_REFUSED.
SettingsRequest refuse(UsageError& error, const char* word, const char* reason,
                       const char* value = nullptr) {
    fill_usage_error(error, word, reason, value);
    return SETTINGS_REFUSED;
}

// The reason -c refuses `settings`, which ask for more than a filter does: a
// second file, or options about outputs, names or a run of many files that
// it has none of; `operands` is the count of operands. nullptr for none.
const char* filter_refusal(const Settings& settings, int operands) {
    // Names it would read as data, or a second file, are a slip.
    const struct {
        bool given;
        const char* reason;
    } refusals[] = {
        {.given = operands > 1, .reason = "One FILE at most"},
        {.given = settings.recursive, .reason = "Not with -r"},
        {.given = settings.null_separated, .reason = "Not with -0"},
        {.given = settings.output_folder != nullptr, .reason = "Not with -o"},
        {.given = settings.update, .reason = "Not with -u"},
        {.given = settings.check, .reason = "Not with --check"},
        {.given = settings.failed_names != nullptr, .reason = "Not with --failed-names"},
        {.given = settings.verbose, .reason = "Not with -v"},
    };
    for (const auto& refusal : refusals) {
        if (refusal.given) {
            return refusal.reason;
        }
    }
    return nullptr;
}

// The operand of `operands` (of `count`, names read from standard input
// aside) whose output -o would put outside DIR, or nullptr: with -r
// (`recursive`) one whose last component is "..", else one with a ".."
// component. Its reason is set in `reason`.
const char* leaving_operand(char* const* operands, int count, bool recursive, const char*& reason) {
    for (int i = 0; i < count; ++i) {
        const char* operand = operands[i];
        if (std::strcmp(operand, "-") == 0) {
            continue;
        }
        if (recursive ? mirror_start(operand) < 0 : has_parent_component(operand)) {
            reason =
                recursive
                    ? "Name ends in a '..' component: its outputs would leave the output folder"
                    : "Name has a '..' component: its output would leave the output folder";
            return operand;
        }
    }
    return nullptr;
}

// Checks `settings`, read whole, and the `operands` in argv[1] on. Returns
// SETTINGS_RUN, or SETTINGS_REFUSED with `error` filled in.
SettingsRequest check_settings(char* argv[], int operands, Settings& settings, UsageError& error) {
    if (settings.jobs == 0) {
        settings.jobs = default_jobs();
    }
    if (settings.check && settings.update) {
        // A check that left out the outputs that look up to date would
        // prove nothing of them.
        return refuse(error, "--check", "Cannot be given with --update");
    }
    if (settings.to_standard_output) {
        const char* reason = filter_refusal(settings, operands);
        return reason != nullptr ? refuse(error, "-c", reason) : SETTINGS_RUN;
    }
    if (settings.output_folder != nullptr) {
        // Refused once here, rather than once for each file below it.
        const char* reason = nullptr;
        const char* operand = leaving_operand(argv + 1, operands, settings.recursive, reason);
        if (operand != nullptr) {
            return refuse(error, operand, reason);
        }
    }
    return SETTINGS_RUN;
}

}  // namespace

SettingsRequest read_settings(int argc, char* argv[], Settings& settings, int& operands,
                              UsageError& error) {
    OptionScan scan = scan_options(argc, argv);
    for (;;) {
        const char* value = nullptr;
        const char* word = nullptr;
        const int found = next_option(scan, OPTIONS, OPTION_COUNT, value, word);
        if (word == scan.short_word) {
            // The scan's word goes with the scan: the error keeps its own.
            std::memcpy(error.short_word, scan.short_word, sizeof error.short_word);
            word = error.short_word;
        }
        switch (found) {
        case OPTIONS_DONE:
        default:
            operands = scan.operands;
            return check_settings(argv, scan.operands, settings, error);
        case OPTION_UNKNOWN:
            return refuse(error, word, "Unknown option");
        case OPTION_AMBIGUOUS: {
            char candidates[192];
            (void)option_candidates(OPTIONS, OPTION_COUNT, word, candidates, sizeof candidates);
            char reason[sizeof error.reason];
            (void)std::snprintf(reason, sizeof reason, "Ambiguous option; could be %s", candidates);
            return refuse(error, word, reason);
        }
        case OPTION_NEEDS_VALUE:
            return refuse(error, word, "Option needs a value");
        case OPTION_TAKES_NO_VALUE:
            return refuse(error, word, "Option takes no value");
        case OPT_NULL:
            settings.null_separated = true;
            break;
        case OPT_RECURSIVE:
            settings.recursive = true;
            break;
        case OPT_JOBS: {
            // Digits only: no sign, no blank, which strtol would let by.
            int jobs = 0;
            const char* digit = value;
            for (; *digit >= '0' && *digit <= '9' && jobs <= MOST_JOBS; ++digit) {
                jobs = jobs * 10 + (*digit - '0');
            }
            if (digit == value || *digit != 0 || jobs > MOST_JOBS) {
                char reason[64];
                (void)std::snprintf(reason, sizeof reason, "Not a number from 0 to %d", MOST_JOBS);
                return refuse(error, word, reason, value);
            }
            settings.jobs = jobs;
            break;
        }
        case OPT_SYNC:
            settings.sync = true;
            break;
        case OPT_QUIET:
            settings.quiet = true;
            break;
        case OPT_STDOUT:
            settings.to_standard_output = true;
            break;
        case OPT_VERBOSE:
            settings.verbose = true;
            break;
        case OPT_UPDATE:
            settings.update = true;
            break;
        case OPT_CHECK:
            settings.check = true;
            break;
        case OPT_OUTPUT_DIR:
            if (value[0] == 0) {
                return refuse(error, word, "Needs a folder", value);
            }
            settings.output_folder = value;
            break;
        case OPT_FAILED_NAMES:
            if (value[0] == 0) {
                return refuse(error, word, "Needs a file", value);
            }
            // A glob's first name taken for the list ("--failed-names *.dt")
            // would be emptied, and the list taken for an input or an output.
            if (ends_with(value, ".dt") || ends_with(value, ".dt3")) {
                return refuse(error, word, "Ends in .dt or .dt3, as inputs and outputs do", value);
            }
            settings.failed_names = value;
            break;
        case OPT_HELP:
            return SETTINGS_HELP;
        case OPT_VERSION:
            return SETTINGS_VERSION;
        }
    }
}

void fill_usage_error(UsageError& error, const char* word, const char* reason, const char* value) {
    error.word = word;
    error.value = value;
    (void)std::snprintf(error.reason, sizeof error.reason, "%s", reason);
}

ExitStatus print_help(const char* program) {
    char options[3072];
    (void)write_option_help(OPTIONS, OPTION_COUNT, options, sizeof options, MOST_JOBS,
                            default_jobs());
    char text[4096];
    (void)std::snprintf(
        text, sizeof text,
        "Usage: %s [OPTION]... [FILE]...\n"
        "Convert each FILE.dt into FILE.dt3, as dt3conv does, several files at once.\n"
        "Each output appears whole: written under a temporary name beside it and\n"
        "renamed over FILE.dt3 once complete; a failure leaves an old FILE.dt3 as it was.\n"
        "With no FILE, or when FILE is -, read the names from standard input, one a line;\n"
        "with -r and no FILE, convert the *.dt files below the current folder.\n"
        "\n"
        "%s"
        "\n"
        "Exit status: 0 when every file converted, 1 when any did not (with --check:\n"
        "an output is missing or differs) or the run was interrupted, 2 for a usage\n"
        "error.\n",
        program, options);
    return print_text(program, text);
}

ExitStatus print_version(const char* program) {
    return print_text(program, "dt3conv-batch " DT3CONV_VERSION "\n");
}

void add_usage_error(MessageLine& message, const char* program, const UsageError& error) {
    // "--jobs=x" shows its value already.
    if (error.value != nullptr && std::strchr(error.word, '=') == nullptr) {
        add_text(message, program);
        add_text(message, ": ");
        add_name(message, error.word);
        add_failure(message, "", error.value, error.reason);
    } else {
        add_failure(message, program, error.word, error.reason);
    }
}

void print_usage_error(const char* program, const UsageError& error) {
    MessageLine message{};
    add_usage_error(message, program, error);
    (void)write_line(message, stderr, program);
    (void)std::fprintf(stderr, "Usage: %s [OPTION]... [FILE]...\nTry '%s --help' for more.\n",
                       program, program);
}
