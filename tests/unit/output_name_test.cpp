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
    };
    for (const NamesCase& row : cases) {
        OutputNames names{};
        ASSERT_EQ(make_output_names(row.output_folder, row.input, names), NAMES_MADE) << row.input;
        EXPECT_EQ(names.folder_path.text, row.folder) << row.input;
        EXPECT_EQ(names.leaf.text, row.leaf) << row.input;
        EXPECT_EQ(names.output_name.text, row.output) << row.input;
        free_output_names(names);
    }
    OutputNames names{};
    EXPECT_EQ(make_output_names("out", "a/../b.dt", names), NAMES_LEAVE_FOLDER);
    free_output_names(names);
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

}  // namespace
