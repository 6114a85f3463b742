#include "name_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    NameSource source{};
    source.operands = operands;
    source.operand_count = count;
    source.recursive = recursive;
    return source;
}

// Takes every name of `source`, a run at a time for one of two jobs (a
// name a run here), noting before each take, and at the end, what
// names_still_to_come says: "2 1 0", "- - 0".
std::string counts_while_taking(NameSource& source) {
    std::string seen = still_to_come(source);
    NameRun run{};
    for (;;) {
        const int count = next_run(source, run, 2);
        seen += ' ';
        seen += still_to_come(source);
        if (count == 0) {
            break;
        }
    }
    end_run(run);
    end_names(source);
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

}  // namespace
