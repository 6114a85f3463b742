// Command-line options in the usual long and short forms: "-q", "-j4",
// "-j 4", clusters such as "-0rj4", "--jobs=4", "--jobs 4", a long name
// shortened to any prefix that names one option, and "--", after which
// every word is an operand. Operands may come between options. The help
// gives one entry an option: its forms ("  -j, --jobs=N"), then its help
// from column 20 on (on the next line after forms too wide for that), each
// line after the first indented as far.
#pragma once

// One option: its long name (without "--"), its short letter (0 for none),
// the name of its value in the help (nullptr for an option that takes none)
// and its line of help, in lines broken by '\n'. A program's table of them is
// the one list of its options: the parser reads it, and the help is made
// from it (write_option_help).
struct OptionSpec {
    const char* long_name;
    char short_name;
    const char* value_name;
    const char* help;
};

// What next_option found, when it is no option of the table.
enum OptionResult : int {
    OPTIONS_DONE = -1,    // every word is read
    OPTION_UNKNOWN = -2,  // no option of that name
    OPTION_NEEDS_VALUE = -3,
    OPTION_TAKES_NO_VALUE = -4,  // "--quiet=1"
    OPTION_AMBIGUOUS = -5,       // a prefix of several long names (option_candidates)
};

// A scan through the words of a command line. The operands are moved, in
// their order, to words[1] to words[operands], over the options already
// read; the words themselves stay where they are in memory.
struct OptionScan {
    int count;
    char** words;
    int next;             // the next word to read
    const char* cluster;  // the rest of a cluster of short options, or nullptr
    bool ended;           // "--" has been read
    int operands;
    char short_word[3];  // the short option last read, as a word: "-x"
};

// A scan of the `count` words `words`, of which the first, the program's
// name, is skipped.
OptionScan scan_options(int count, char** words);

// Reads on to the next option. Returns its index in `specs` (of
// `spec_count`), with `value` pointing at its value when it takes one; or an
// OptionResult, with `word` pointing at the option as given ("-x",
// "--frob") for the four failures.
int next_option(OptionScan& scan, const OptionSpec* specs, int spec_count, const char*& value,
                const char*& word);

// Writes into `text` (of `size` bytes, at least 1; NUL-terminated, cut short
// when too small) the long options of `specs` that the long option `word`
// ("--ver", or "--ver=1") is a prefix of, in the table's order, each with
// its "--", joined by ", ": "--verbose, --version". Returns their count.
int option_candidates(const OptionSpec* specs, int spec_count, const char* word, char* text,
                      int size);

// Writes the help of the `spec_count` options `specs` into `text` (`size`
// bytes, at least 1; NUL-terminated, cut short when too small), each help a
// format in which the numbers `first` and `second` may stand as "%d".
// Returns the length of the whole help, as snprintf does.
int write_option_help(const OptionSpec* specs, int spec_count, char* text, int size, int first,
                      int second);
