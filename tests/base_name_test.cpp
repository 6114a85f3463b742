/*
 * Checks that base_name joins the arguments after the program's name with single spaces, keeping
 * empty arguments, spaces within them and bytes that are not UTF-8 as they are.
 */
#include "base_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    std::vector<const char*> arguments;  // after the program's name
    std::string expected;
};

TEST(BaseName, JoinsAllArgumentsWithSingleSpaces) {
    const Case cases[] = {
        {{}, ""},
        {{"demo"}, "demo"},
        {{"a", "b"}, "a b"},
        {{"a b"}, "a b"},
        {{"", "x"}, " x"},
        {{"x", ""}, "x "},
        {{"  two  ", "spaces"}, "  two   spaces"},
        {{"data.dt"}, "data.dt"},
        {{"dir/x"}, "dir/x"},
        {{"-v", "--help"}, "-v --help"},
        {{"\xC3\xA9t\xE9"}, "\xC3\xA9t\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.expected + "\" from " + std::to_string(c.arguments.size()) +
                     " arguments");
        // The program's name fills the first slot and must not show in the result; the case
        // without arguments still passes a count of 1.
        std::vector<const char*> argv = {"dt3conv"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(base_name(static_cast<int>(argv.size()), argv.data()), c.expected);
    }
}

TEST(BaseName, NoArgumentVectorAtAllGivesAnEmptyName) {
    EXPECT_EQ(base_name(0, nullptr), "");
}

}  // namespace
