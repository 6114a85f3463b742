#include "output_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NamesCase {
    const char* output_folder;  // nullptr: beside the input
    const char* input;
    std::string folder;  // the folder's key
    std::string leaf;
    std::string output;
};

TEST(OutputNames, BesideTheInputOrMirroredUnderTheFolder) {
    const NamesCase cases[] = {
        {nullptr, "a.dt", "", "a.dt3", "a.dt3"},
        {nullptr, "x/y/a.dt", "x/y", "a.dt3", "x/y/a.dt3"},
        {nullptr, "/a.dt", "/", "a.dt3", "/a.dt3"},
        {"out", "a/b.dt", "a", "b.dt3", "out/a/b.dt3"},
        {"out/", "./a//./b/c.dt", "a/b", "c.dt3", "out/a/b/c.dt3"},
        {"out", "/x/c.dt", "x", "c.dt3", "out/x/c.dt3"},
        {"out", "c.dt", "", "c.dt3", "out/c.dt3"},
        {"/abs/out", "//x///y/c.dt", "x/y", "c.dt3", "/abs/out/x/y/c.dt3"},
        {"out", "./c.dt", "", "c.dt3", "out/c.dt3"},
        {"out", "a..b/...dt", "a..b", "...dt3", "out/a..b/...dt3"},
        {nullptr, "../../a.dt", "../..", "a.dt3", "../../a.dt3"},
    };
    for (const NamesCase& row : cases) {
        OutputNames names{};
        ASSERT_EQ(make_output_names(row.output_folder, row.input, names), NAMES_MADE) << row.input;
        EXPECT_EQ(names.folder_path.text, row.folder) << row.input;
        EXPECT_EQ(names.leaf.text, row.leaf) << row.input;
        EXPECT_EQ(names.output_name.text, row.output) << row.input;
        free_output_names(names);
    }
    // Under -o, a ".." would lead out of DIR.
    for (const char* input : {"a/../b.dt", "../b.dt", "/x/../../b.dt"}) {
        OutputNames names{};
        EXPECT_EQ(make_output_names("out", input, names), NAMES_LEAVE_FOLDER) << input;
        free_output_names(names);
    }
}

struct ParentCase {
    const char* name;
    bool parent;
};

TEST(OutputNames, FindsAParentComponent) {
    const ParentCase cases[] = {
        {"..", true},      {"../a.dt", true}, {"a/../b", true}, {"a/..", true}, {"/..//a", true},
        {"a..b/c", false}, {"...", false},    {".", false},     {"", false},    {"a/.b", false},
    };
    for (const ParentCase& row : cases) {
        EXPECT_EQ(has_parent_component(row.name), row.parent) << row.name;
    }
}

struct MirrorCase {
    const char* operand;
    long start;  // -1: refused
};

// The names below the operand keep what follows `start`, as cp -r does:
// "/data/archive" gives "archive/...".
TEST(OutputNames, MirrorsFromTheLastComponent) {
    const MirrorCase cases[] = {
        {"archive", 0}, {"/data/archive", 6}, {"../trap", 3}, {"archive/", 0}, {"a/b//", 2},
        {"x.dt", 0},    {"a/b/x.dt", 4},      {".", 1},       {"a/.", 3},      {"a/./", 4},
        {"/", 1},       {"..", -1},           {"a/..", -1},   {"../", -1},     {"a/../b", 5},
        {"...", 0},     {"//srv", 2},
    };
    for (const MirrorCase& row : cases) {
        EXPECT_EQ(mirror_start(row.operand), row.start) << row.operand;
    }
}

struct TreeCase {
    const char* operand;  // an operand of -r
    const char* found;    // a name found below it, or the operand itself for a file
    const char* output;   // under -o out
};

// Under -o with -r, what is below an operand goes under DIR from the
// operand's last component on, as cp -r copies it.
TEST(OutputNames, MirrorATreeUnderTheFolderAsCopiesDo) {
    const TreeCase cases[] = {
        {"/data/archive", "/data/archive/x/a.dt", "out/archive/x/a.dt3"},
        {"/data/archive/", "/data/archive/a.dt", "out/archive/a.dt3"},
        {"../trap", "../trap/a.dt", "out/trap/a.dt3"},
        {"archive", "archive/a.dt", "out/archive/a.dt3"},
        {".", "./x/a.dt", "out/x/a.dt3"},
        {"a/.", "a/./a.dt", "out/a.dt3"},
        {"/", "/x/a.dt", "out/x/a.dt3"},
        {"a/b/x.dt", "a/b/x.dt", "out/x.dt3"},
    };
    for (const TreeCase& row : cases) {
        const long start = mirror_start(row.operand);
        ASSERT_GE(start, 0) << row.operand;
        OutputNames names{};
        ASSERT_EQ(make_output_names("out", row.found + start, names), NAMES_MADE) << row.found;
        EXPECT_STREQ(names.output_name.text, row.output) << row.found;
        free_output_names(names);
    }
}

}  // namespace
