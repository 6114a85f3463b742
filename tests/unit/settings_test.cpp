#include "settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace {

// The outcome of parse_settings over `words` (after the program's name,
// which goes before them), as text: "run N" with the count of operands,
// "help", "version", or the usage error's "WORD[ VALUE]: REASON". The
// settings point into `words`.
std::string parsed(std::vector<std::string>& words, Settings& settings) {
    words.insert(words.begin(), "dt3conv-batch");
    std::vector<char*> pointers = command_line(words);
    settings = Settings{};
    int operands = -1;
    UsageError error{};
    switch (parse_settings(static_cast<int>(pointers.size()), pointers.data(), settings, operands,
                           error)) {
    case SETTINGS_RUN:
        return "run " + std::to_string(operands);
    case SETTINGS_HELP:
        return "help";
    case SETTINGS_VERSION:
        return "version";
    case SETTINGS_REFUSED:
        break;
    }
    return std::string(error.word) +
           (error.value != nullptr ? std::string(" ") + error.value : "") + ": " + error.reason;
}

struct Case {
    std::vector<std::string> words;
    std::string outcome;
};

TEST(Settings, RefusesWhatNoRunCanDo) {
    const Case cases[] = {
        {{"--ver"}, "--ver: Ambiguous option; could be --verbose, --version"},
        {{"--ver=1"}, "--ver=1: Ambiguous option; could be --verbose, --version"},
        {{"--frob"}, "--frob: Unknown option"},
        {{"-j", "4x"}, "-j 4x: Not a number from 0 to 127"},
        {{"-qx"}, "-x: Unknown option"},
        {{"--check", "-u"}, "--check: Cannot be given with --update"},
        {{"-c", "a.dt", "b.dt"}, "-c: One FILE at most"},
        {{"-c", "-r"}, "-c: Not with -r"},
        {{"-c", "--failed-names=list"}, "-c: Not with --failed-names"},
        {{"--failed-names", "a.dt"},
         "--failed-names a.dt: Ends in .dt or .dt3, as inputs and outputs do"},
        {{"-c", "-v", "a.dt"}, "-c: Not with -v"},
        {{"-cq", "a.dt"}, "run 1"},
        {{"-o", "out", "../a.dt", "../b.dt"},
         "../a.dt: Name has a '..' component: its output would leave the output folder"},
        {{"-o", "out", "a.dt", "x/../b.dt"},
         "x/../b.dt: Name has a '..' component: its output would leave the output folder"},
        {{"-o", "out", "-r", "../trap", "/data/archive", "a/..b"}, "run 3"},
        {{"-r", "-o", "out", "a/.."},
         "a/..: Name ends in a '..' component: its outputs would leave the output folder"},
        {{"-r", "-o", "out", "../"},
         "../: Name ends in a '..' component: its outputs would leave the output folder"},
        {{"-o", "out", "-"}, "run 1"},
        {{"../a.dt", "-r", ".."}, "run 2"},
        {{"--help", "--frob"}, "help"},
        {{"-V"}, "version"},
    };
    for (const Case& row : cases) {
        Settings settings{};
        std::vector<std::string> words = row.words;
        EXPECT_EQ(parsed(words, settings), row.outcome) << row.words[0];
    }
}

TEST(Settings, ReadsEachOption) {
    Settings settings{};
    std::vector<std::string> words{"-0ruq", "--sync",         "-j7",  "-o",
                                   "out",   "--failed-names", "list", "a.dt"};
    ASSERT_EQ(parsed(words, settings), "run 1");
    EXPECT_TRUE(settings.null_separated && settings.recursive && settings.update &&
                settings.quiet && settings.sync);
    EXPECT_FALSE(settings.check || settings.verbose || settings.to_standard_output);
    EXPECT_EQ(settings.jobs, 7);
    EXPECT_STREQ(settings.output_folder, "out");
    EXPECT_STREQ(settings.failed_names, "list");
    // No -j, or 0: one job a processor, at least one.
    std::vector<std::string> none{"-j0"};
    ASSERT_EQ(parsed(none, settings), "run 0");
    EXPECT_GE(settings.jobs, 1);
}

}  // namespace
