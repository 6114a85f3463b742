#include "name_source.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/file_error.h"
#include "platform/process.h"
#include "test_files.h"

namespace {

using NameSourceTest = InTempFolder;

// The count of names_still_to_come(source) as text, "-" while unknown.
std::string still_to_come(const NameSource& source) {
    const long long to_come = names_still_to_come(source);
    return to_come < 0 ? "-" : std::to_string(to_come);
}

// A source of the `count` operands `operands`, with recursion or without.
NameSource source_of(char** operands, int count, bool recursive) {
    return make_name_source(operands, count, false, recursive);
}

// Takes every name of `source`, a run at a time for one of two jobs,
// handing `taken` each run and its count of names, 0 last; then ends the
// source.
void take_every_run(NameSource& source, const std::function<void(const NameRun&, int)>& taken) {
    NameRun run{};
    for (;;) {
        const int count = next_run(source, run, 2);
        taken(run, count);
        if (count == 0) {
            break;
        }
    }
    end_run(run);
    end_names(source);
}

// Takes every name of `source` (a name a run here), noting before each
// take, and at the end, what names_still_to_come says: "2 1 0", "- - 0".
std::string counts_while_taking(NameSource& source) {
    std::string seen = still_to_come(source);
    take_every_run(source, [&](const NameRun&, int) {
        seen += ' ';
        seen += still_to_come(source);
    });
    return seen;
}

// The total is known from the start for operands alone; for a walk, or
// anything that may be one, once it has been read to its end.
TEST_F(NameSourceTest, KnowsTheNamesStillToComeOnceTheyAreRead) {
    write_file("a.dt", {});
    write_file("b.dt", {});
    std::filesystem::create_directories("tree");
    write_file("tree/c.dt", {});
    write_file("tree/d.dt", {});
    std::string a = "a.dt";
    std::string b = "b.dt";
    std::string tree = "tree";
    char* given[] = {a.data(), b.data()};
    NameSource plain = source_of(given, 2, false);
    EXPECT_EQ(counts_while_taking(plain), "2 1 0 0");
    NameSource walked = source_of(given, 2, true);
    EXPECT_EQ(counts_while_taking(walked), "- - 0 0");
    char* walked_folder[] = {tree.data()};
    NameSource walk = source_of(walked_folder, 1, true);
    // The first name is taken with the walk under way; its end is read
    // with the listing, and known once its last name is taken.
    EXPECT_EQ(counts_while_taking(walk), "- - 0 0");
}

TEST(NameSource, ReadsStandardInputAheadOfAnOperand) {
    std::string dash = "-";
    std::string a = "a.dt";
    char* operands[] = {a.data(), dash.data()};
    NameSource source = source_of(operands, 2, false);
    EXPECT_TRUE(reads_input_ahead(source));
    EXPECT_EQ(names_still_to_come(source), -1);
    source.next_operand = 2;
    EXPECT_FALSE(reads_input_ahead(source));
    EXPECT_EQ(names_still_to_come(source), 0);
}

// Every name that a source of "-" reads from standard input holding
// `input`, names ended by a NUL with `null_separated`: each as read, and
// "NUL:" before the line of one that failed for a NUL byte in it.
std::vector<std::string> names_read(const std::string& input, bool null_separated) {
    write_file("input", Bytes(input.begin(), input.end()));
    const StandardInputFrom redirected("input");
    std::string dash = "-";
    char* operands[] = {dash.data()};
    NameSource source = make_name_source(operands, 1, null_separated, false);
    std::vector<std::string> names;
    take_every_run(source, [&](const NameRun& run, int count) {
        for (int i = 0; i < count; ++i) {
            const RunName& name = run.names[i];
            const std::string text(run.text.text + name.start, name.length);
            EXPECT_TRUE(name.error == 0 || name.error == ERROR_NUL_IN_NAME) << name.error;
            names.push_back(name.error == 0 ? text : "NUL:" + text);
        }
    });
    return names;
}

struct InputCase {
    std::string input;
    bool null_separated;  // -0
    std::vector<std::string> names;
};

TEST_F(NameSourceTest, ReadsTheNamesOfStandardInput) {
    using namespace std::string_literals;
    const InputCase cases[] = {
        // One a line; empty lines passed over; the last name needs no end.
        {"a.dt\nb.dt\n", false, {"a.dt", "b.dt"}},
        {"\n\na.dt\n\n\nb.dt", false, {"a.dt", "b.dt"}},
        {"", false, {}},
        {"\n", false, {}},
        {" a b.dt \n-c.dt\n", false, {" a b.dt ", "-c.dt"}},
        // A NUL byte fails its line alone.
        {"a.dt\0b.dt\nc.dt\n"s, false, {"NUL:a.dt\0b.dt"s, "c.dt"}},
        {"\0\nc.dt"s, false, {"NUL:\0"s, "c.dt"}},
        // With -0 a name ends with a NUL, and may hold a line break.
        {"a\nb.dt\0c.dt\0"s, true, {"a\nb.dt", "c.dt"}},
        {"\0\0a.dt\0b.dt"s, true, {"a.dt", "b.dt"}},
        {"a.dt\r\0"s, true, {"a.dt\r"}},
    };
    for (const InputCase& row : cases) {
        EXPECT_EQ(names_read(row.input, row.null_separated), row.names) << row.input;
    }
    // A carriage return before the line break is the line's end where lines
    // end so, and else part of the name.
    const std::string ending = platform_lines_end_in_return() ? "" : "\r";
    EXPECT_EQ(names_read("a.dt\r\nb.dt\r\n", false),
              (std::vector<std::string>{"a.dt" + ending, "b.dt" + ending}));
}

// A name longer than a read of standard input, and a name ended in the
// next read, are whole.
TEST_F(NameSourceTest, ReadsLongNamesWhole) {
    const std::string longest(300000, 'x');
    EXPECT_EQ(names_read(longest + "\nb.dt\n", false), (std::vector<std::string>{longest, "b.dt"}));
    EXPECT_EQ(names_read("a.dt\n" + longest, false), (std::vector<std::string>{"a.dt", longest}));
    for (std::size_t length = 65530; length < 65540; ++length) {
        const std::string name(length, 'y');
        EXPECT_EQ(names_read(name + '\0' + "b.dt", true), (std::vector<std::string>{name, "b.dt"}))
            << length;
    }
}

}  // namespace
