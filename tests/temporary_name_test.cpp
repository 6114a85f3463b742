/*
 * Checks the names make_temporary_name builds, first their shape and length under different byte
 * limits, with the six closing letters masked, and then how those letters follow from the number
 * passed in.
 */
#include "temporary_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The temporary of `name` in `most` bytes, its six letters replaced by "*".
std::string temporary(const std::string& name, std::size_t most) {
    char text[512];
    if (!make_temporary_name(name.c_str(), 12345, most, text)) {
        return "refused";
    }
    std::string made = text;
    EXPECT_LE(made.size(), most) << name;
    return made.size() < 6 ? made : made.substr(0, made.size() - 6) + "*";
}

struct Case {
    std::string name;
    std::size_t most;
    std::string made;
};

TEST(TemporaryName, KeepsOneFormHoweverLongTheName) {
    const std::string long_stem(241, 'x');  // with ".dt3", a name of 245 bytes
    std::string long_cut(".");
    long_cut.append(235, 'x').append(".dt3.partial.*");
    // The fixed parts take 20 bytes here: the leading dot, ".dt3", ".partial." and six letters. A
    // limit of 25 thus leaves 5 bytes of "abcdef", 21 leaves one, and 20 leaves none, which is
    // refused.
    const Case cases[] = {
        {"a.dt3", 255, ".a.dt3.partial.*"},
        {"a b.dt3", 255, ".a b.dt3.partial.*"},
        {"noextension", 255, ".noextension.partial.*"},
        {".dt3", 255, "..dt3.partial.*"},
        {long_stem + ".dt3", 255, long_cut},
        {"abcdef.dt3", 25, ".abcde.dt3.partial.*"},
        {"abcdef.dt3", 21, ".a.dt3.partial.*"},
        {"abcdef.dt3", 20, "refused"},
        // A character of two bytes (é) is cut whole.
        {"ab\xc3\xa9.dt3", 23, ".ab.dt3.partial.*"},
        {"ab\xc3\xa9.dt3", 24, ".ab\xc3\xa9.dt3.partial.*"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(temporary(row.name, row.most), row.made) << row.name << " in " << row.most;
    }
}

TEST(TemporaryName, DrawsItsLettersFromTheNumber) {
    char first[64];
    char second[64];
    // The limit of 63 leaves one byte of the array for the terminating null. Going from 0 to 1
    // changes the first letter, not the last.
    ASSERT_TRUE(make_temporary_name("a.dt3", 0, 63, first));
    ASSERT_TRUE(make_temporary_name("a.dt3", 1, 63, second));
    EXPECT_STREQ(first, ".a.dt3.partial.aaaaaa");
    EXPECT_STREQ(second, ".a.dt3.partial.baaaaa");
}

}  // namespace
