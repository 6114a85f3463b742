#include "settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_line.h"
#include "test_files.h"

namespace {

constexpr const char* PROGRAM = "dt3conv-batch";

// What `settings` hold, as the options that ask for it, in the help's
// order, then "|" and the operands: "-r -j7 -o out | a.dt". The jobs are
// left out when they are `default_jobs`.
std::string described(const Settings& settings, int default_jobs, char** operands, int count) {
    std::string text;
    const struct {
        bool given;
        const char* option;
    } flags[] = {
        {settings.null_separated, "-0"}, {settings.recursive, "-r"},
        {settings.update, "-u"},         {settings.check, "--check"},
        {settings.sync, "--sync"},       {settings.quiet, "-q"},
        {settings.verbose, "-v"},        {settings.to_standard_output, "-c"},
    };
    for (const auto& flag : flags) {
        if (flag.given) {
            text += std::string(flag.option) + " ";
        }
    }
    if (settings.jobs != default_jobs) {
        text += "-j" + std::to_string(settings.jobs) + " ";
    }
    if (settings.output_folder != nullptr) {
        text += std::string("-o ") + settings.output_folder + " ";
    }
    if (settings.failed_names != nullptr) {
        text += std::string("--failed-names=") + settings.failed_names + " ";
    }
    text += "|";
    for (int i = 0; i < count; ++i) {
        text += std::string(" ") + operands[i];
    }
    return text;
}

// The jobs of a command line that names none.
int usual_jobs() {
    std::vector<std::string> none{PROGRAM};
    std::vector<char*> no_options = command_line(none);
    Settings defaults{};
    int operands = 0;
    UsageError error{};
    EXPECT_EQ(read_settings(1, no_options.data(), defaults, operands, error), SETTINGS_RUN);
    return defaults.jobs;
}

// What read_settings makes of `words`, given after the program's name: the
// settings as `described` gives them, "help", "version", or the line that a
// usage error prints.
std::string outcome(std::vector<std::string> words) {
    int operands = 0;
    UsageError error{};
    words.insert(words.begin(), PROGRAM);
    std::vector<char*> pointers = command_line(words);
    Settings settings{};
    switch (read_settings(static_cast<int>(pointers.size()), pointers.data(), settings, operands,
                          error)) {
    case SETTINGS_RUN:
        return described(settings, usual_jobs(), pointers.data() + 1, operands);
    case SETTINGS_HELP:
        return "help";
    case SETTINGS_VERSION:
        return "version";
    case SETTINGS_REFUSED:
        break;
    }
    MessageLine line{};
    add_usage_error(line, PROGRAM, error);
    std::string text(line.text != nullptr ? line.text : "", line.length);
    drop_line(line);
    return text;
}

struct Case {
    std::vector<std::string> words;
    std::string outcome;
};

// Every usage error, as its line says it; the usage lines follow it on
// standard error (print_usage_error), and status 2 (tests/end_to_end/batch.sh).
TEST(Settings, RefusesEachUsageError) {
    const Case cases[] = {
        // Options unknown, with a value they take none of, or none they need.
        {{"-x", "t.dt"}, "dt3conv-batch: -x: Unknown option"},
        {{"-qx"}, "dt3conv-batch: -x: Unknown option"},
        {{"--frob"}, "dt3conv-batch: --frob: Unknown option"},
        {{"--fr\nob"}, "dt3conv-batch: '--fr'$'\\n''ob': Unknown option"},
        {{"--quiet=1"}, "dt3conv-batch: --quiet=1: Option takes no value"},
        {{"t.dt", "-o"}, "dt3conv-batch: -o: Option needs a value"},
        {{"--jobs"}, "dt3conv-batch: --jobs: Option needs a value"},
        // A prefix of several names: its candidates.
        {{"--ver"}, "dt3conv-batch: --ver: Ambiguous option; could be --verbose, --version"},
        {{"--ver=1"}, "dt3conv-batch: --ver=1: Ambiguous option; could be --verbose, --version"},
        {{"--s"}, "dt3conv-batch: --s: Ambiguous option; could be --sync, --stdout"},
        // Wrong values: given apart from the option, they are named apart.
        {{"--jobs=128"}, "dt3conv-batch: --jobs=128: Not a number from 0 to 127"},
        {{"--jobs="}, "dt3conv-batch: --jobs=: Not a number from 0 to 127"},
        {{"-j4x"}, "dt3conv-batch: -j: 4x: Not a number from 0 to 127"},
        {{"-j", "4x"}, "dt3conv-batch: -j: 4x: Not a number from 0 to 127"},
        {{"-j", "+4"}, "dt3conv-batch: -j: +4: Not a number from 0 to 127"},
        {{"-j", " 4"}, "dt3conv-batch: -j:  4: Not a number from 0 to 127"},
        {{"--jobs", "4\n"}, "dt3conv-batch: --jobs: '4'$'\\n': Not a number from 0 to 127"},
        {{"--output-dir="}, "dt3conv-batch: --output-dir=: Needs a folder"},
        {{"--failed-names="}, "dt3conv-batch: --failed-names=: Needs a file"},
        // A list named as inputs and outputs are: a glob's first name.
        {{"-v", "--failed-names", "f1.dt", "f2.dt", "f3.dt"},
         "dt3conv-batch: --failed-names: f1.dt: Ends in .dt or .dt3, as inputs and outputs do"},
        {{"--failed-names=f1.dt", "f1.dt"},
         "dt3conv-batch: --failed-names=f1.dt: Ends in .dt or .dt3, as inputs and outputs do"},
        {{"--failed-names=out.dt3", "f1.dt"},
         "dt3conv-batch: --failed-names=out.dt3: Ends in .dt or .dt3, as inputs and outputs do"},
        // Options that exclude each other.
        {{"--check", "-u"}, "dt3conv-batch: --check: Cannot be given with --update"},
        {{"-c", "a.dt", "b.dt"}, "dt3conv-batch: -c: One FILE at most"},
        {{"-c", "-", "a.dt"}, "dt3conv-batch: -c: One FILE at most"},
        {{"-c", "-r", "."}, "dt3conv-batch: -c: Not with -r"},
        {{"-c", "-0"}, "dt3conv-batch: -c: Not with -0"},
        {{"-c", "-o", "out", "a.dt"}, "dt3conv-batch: -c: Not with -o"},
        {{"-c", "-u", "a.dt"}, "dt3conv-batch: -c: Not with -u"},
        {{"-c", "--check", "a.dt"}, "dt3conv-batch: -c: Not with --check"},
        {{"-c", "--failed-names=list"}, "dt3conv-batch: -c: Not with --failed-names"},
        {{"-c", "-v", "a.dt"}, "dt3conv-batch: -c: Not with -v"},
        // Operands whose outputs -o would put outside DIR.
        {{"-o", "out", "../x.dt"},
         "dt3conv-batch: ../x.dt: Name has a '..' component: its output would leave the "
         "output folder"},
        {{"-o", "out", "a.dt", "x/../b.dt"},
         "dt3conv-batch: x/../b.dt: Name has a '..' component: its output would leave the "
         "output folder"},
        {{"-r", "-o", "out", ".."},
         "dt3conv-batch: ..: Name ends in a '..' component: its outputs would leave the output "
         "folder"},
        {{"-r", "-o", "out", "a/.."},
         "dt3conv-batch: a/..: Name ends in a '..' component: its outputs would leave the "
         "output folder"},
        {{"-r", "-o", "out", "../"},
         "dt3conv-batch: ../: Name ends in a '..' component: its outputs would leave the output "
         "folder"},
        // The first fault is the one named, and none after --help.
        {{"--frob", "--help"}, "dt3conv-batch: --frob: Unknown option"},
        {{"--help", "--frob"}, "help"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(outcome(row.words), row.outcome) << row.words[0];
    }
}

// `text` with each N a number of jobs other than the default, which a
// description leaves out: the rows give their jobs as N, exact on a machine
// of any number of processors.
std::string with_jobs(std::string text) {
    const int usual = usual_jobs();
    const std::string jobs = std::to_string(usual < MOST_JOBS ? usual + 1 : usual - 1);
    for (std::size_t at = text.find('N'); at != std::string::npos; at = text.find('N', at)) {
        text.replace(at, 1, jobs);
        at += jobs.size();
    }
    return text;
}

TEST(Settings, ReadsEachFormOfTheOptions) {
    const Case cases[] = {
        {{}, "|"},
        {{"-0ruq", "--sync", "-jN", "-o", "out", "--failed-names", "list", "a.dt"},
         "-0 -r -u --sync -q -jN -o out --failed-names=list | a.dt"},
        // Clusters, a value joined or apart, in a cluster or after it.
        {{"-qjN", "a.dt"}, "-q -jN | a.dt"},
        {{"-qj", "N", "a.dt"}, "-q -jN | a.dt"},
        {{"-0rjN"}, "-0 -r -jN |"},
        {{"--jobs=N", "--output-dir", "out"}, "-jN -o out |"},
        // A value is taken as it is, a dash and all.
        {{"-o", "-q", "a.dt"}, "-o -q | a.dt"},
        {{"--failed-names=-"}, "--failed-names=- |"},
        // Any prefix that names one option.
        {{"--jo=N", "--qu", "--ch", "--verb", "--rec", "a.dt"}, "-r --check -q -v -jN | a.dt"},
        {{"--st", "--sy"}, "--sync -c |"},
        // Operands between options, in their order; "-" is one; "--" ends
        // the options, and a second "--" is an operand.
        {{"a.dt", "-j", "N", "b.dt", "-q"}, "-q -jN | a.dt b.dt"},
        {{"-", "a.dt"}, "| - a.dt"},
        {{"--", "-b.dt", "a.dt", "--", "-q"}, "| -b.dt a.dt -- -q"},
        {{"-o", "out", "-r", "../trap", "/data/archive", "a/..b"},
         "-r -o out | ../trap /data/archive a/..b"},
        {{"-o", "out", "-"}, "-o out | -"},
        {{"../a.dt", "-r", ".."}, "-r | ../a.dt .."},
        {{"-cq", "a.dt"}, "-q -c | a.dt"},
        {{"-V"}, "version"},
        {{"--vers"}, "version"},
        {{"-h"}, "help"},
        {{"--he"}, "help"},
    };
    for (const Case& row : cases) {
        std::vector<std::string> words;
        for (const std::string& word : row.words) {
            words.push_back(with_jobs(word));
        }
        EXPECT_EQ(outcome(words), with_jobs(row.outcome)) << (words.empty() ? "" : words[0]);
    }
}

// No -j, or 0: one job a processor, at least one.
TEST(Settings, TakesAJobAProcessorByDefault) {
    for (std::vector<std::string> words : {std::vector<std::string>{}, {"-j0"}, {"--jobs=0"}}) {
        words.insert(words.begin(), PROGRAM);
        std::vector<char*> pointers = command_line(words);
        Settings settings{};
        int operands = -1;
        UsageError error{};
        ASSERT_EQ(read_settings(static_cast<int>(pointers.size()), pointers.data(), settings,
                                operands, error),
                  SETTINGS_RUN);
        EXPECT_GE(settings.jobs, 1);
        EXPECT_LE(settings.jobs, MOST_JOBS);
        EXPECT_EQ(operands, 0);
    }
}

}  // namespace
