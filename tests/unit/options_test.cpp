#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace {

constexpr OptionSpec SPECS[] = {
    {"verbose", 'v', nullptr, ""}, {"version", 'V', nullptr, ""}, {"jobs", 'j', "N", ""},
    {"quiet", 'q', nullptr, ""},   {"quieter", 0, nullptr, ""},
};
constexpr int SPEC_COUNT = sizeof SPECS / sizeof SPECS[0];

// What one call of next_option gave, as text: the option's long name (with
// "=VALUE" when it took one), or the failure and the word it names.
std::string read_all(std::vector<std::string> words) {
    std::vector<char*> pointers = command_line(words);
    OptionScan scan = scan_options(static_cast<int>(pointers.size()), pointers.data());
    std::string seen;
    for (;;) {
        const char* value = nullptr;
        const char* word = nullptr;
        const int found = next_option(scan, SPECS, SPEC_COUNT, value, word);
        if (found == OPTIONS_DONE) {
            break;
        }
        if (!seen.empty()) {
            seen += " ";
        }
        switch (found) {
        case OPTION_UNKNOWN:
            seen += std::string("unknown:") + word;
            break;
        case OPTION_AMBIGUOUS:
            seen += std::string("ambiguous:") + word;
            break;
        case OPTION_NEEDS_VALUE:
            seen += std::string("needs-value:") + word;
            break;
        case OPTION_TAKES_NO_VALUE:
            seen += std::string("no-value:") + word;
            break;
        default:
            seen += SPECS[found].long_name;
            if (value != nullptr) {
                seen += std::string("=") + value;
            }
        }
    }
    for (int i = 1; i <= scan.operands; ++i) {
        seen += std::string(" [") + pointers[static_cast<std::size_t>(i)] + "]";
    }
    return seen;
}

struct ScanCase {
    std::vector<std::string> words;  // after the program's name
    std::string seen;
};

TEST(Options, ReadsEachFormAndFailure) {
    const ScanCase cases[] = {
        // Clusters, with a value joined, or apart after the cluster.
        {{"-vq", "a"}, "verbose quiet [a]"},
        {{"-qj4", "-qj", "5", "-qjq"}, "quiet jobs=4 quiet jobs=5 quiet jobs=q"},
        // Values joined or apart, a dash and all, an empty one too.
        {{"-j4", "-j", "5", "--jobs=6", "--jobs", "7"}, "jobs=4 jobs=5 jobs=6 jobs=7"},
        {{"-j", "-q", "--jobs", "--", "--jobs="}, "jobs=-q jobs=-- jobs="},
        // Prefixes: of one name, or of several; a whole name is that one.
        {{"--verb", "--jo=2", "--j", "3"}, "verbose jobs=2 jobs=3"},
        {{"--ver"}, "ambiguous:--ver"},
        {{"--v=1"}, "ambiguous:--v=1"},
        {{"--version", "--quiet", "--quiete"}, "version quiet quieter"},
        {{"--quie"}, "ambiguous:--quie"},
        // Failures, each naming the word at fault; a cluster ends at an
        // unknown letter.
        {{"--frob", "-x"}, "unknown:--frob unknown:-x"},
        {{"-xq", "-v"}, "unknown:-x verbose"},
        {{"--quiet=1"}, "no-value:--quiet=1"},
        {{"--jobs"}, "needs-value:--jobs"},
        {{"-qj"}, "quiet needs-value:-j"},
        // Operands in their order, between options; "-" is one, and after
        // "--" every word is one.
        {{"a", "-q", "-", "b"}, "quiet [a] [-] [b]"},
        {{"a", "--", "-q", "-", "--"}, " [a] [-q] [-] [--]"},
    };
    for (const ScanCase& row : cases) {
        std::vector<std::string> words{"prog"};
        words.insert(words.end(), row.words.begin(), row.words.end());
        EXPECT_EQ(read_all(words), row.seen) << row.words[0];
    }
}

struct CandidateCase {
    const char* word;
    int count;
    const char* text;
};

TEST(Options, NamesTheCandidatesOfAPrefix) {
    const CandidateCase cases[] = {
        {"--ver", 2, "--verbose, --version"},
        {"--ver=1", 2, "--verbose, --version"},
        {"--v", 2, "--verbose, --version"},
        {"--", 5, "--verbose, --version, --jobs, --quiet, --quieter"},
        {"--verbo", 1, "--verbose"},
        {"--x", 0, ""},
        {"--quiet", 2, "--quiet, --quieter"},
    };
    for (const CandidateCase& row : cases) {
        char text[64];
        EXPECT_EQ(option_candidates(SPECS, SPEC_COUNT, row.word, text, sizeof text), row.count)
            << row.word;
        EXPECT_STREQ(text, row.text) << row.word;
    }
    // Cut short, never past its room.
    char small[8];
    EXPECT_EQ(option_candidates(SPECS, SPEC_COUNT, "--ver", small, sizeof small), 2);
    EXPECT_STREQ(small, "--verbo");
}

}  // namespace
