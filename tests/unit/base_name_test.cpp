/*
 * Checks that base_name joins the arguments after the program's name with single spaces and then
 * appends the extension.
 */
#include "base_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// base_name's result as a string, its buffer freed.
std::string joined(int count, const char* const arguments[], const char* extension) {
    char* name = base_name(count, arguments, extension);
    EXPECT_NE(name, nullptr);
    // EXPECT_NE records a failure but carries on, so a null must not reach the string's
    // constructor.
    std::string result = name != nullptr ? name : "";
    std::free(name);
    return result;
}

struct Case {
    std::vector<const char*> arguments;  // after the program's name
    std::string expected;
};

TEST(BaseName, JoinsAllArgumentsWithSingleSpaces) {
    // Spaces inside arguments and empty arguments are kept: two trailing spaces plus the separator
    // make the three before "spaces".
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
        // Element 0 is the program's name, so the case without arguments still passes a count of
        // 1.
        std::vector<const char*> argv = {"dt3conv"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const int count = static_cast<int>(argv.size());
        EXPECT_EQ(joined(count, argv.data(), ""), c.expected);
        EXPECT_EQ(joined(count, argv.data(), ".dt3"), c.expected + ".dt3");
    }
}

TEST(BaseName, NoArgumentVectorAtAllGivesAnEmptyName) {
    EXPECT_EQ(joined(0, nullptr, ".dt"), ".dt");
}

}  // namespace
