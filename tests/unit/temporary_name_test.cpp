#include "platform/temporary_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The temporary name made for `name`.
std::string temporary_for(const std::string& name) {
    char temporary[TEMPORARY_NAME_MOST + 1];
    std::memset(temporary, 'X', sizeof temporary);
    make_temporary_name(name.c_str(), 0, temporary);
    EXPECT_NE(std::memchr(temporary, 0, sizeof temporary), nullptr);
    return temporary;
}

// True when `text` is whole UTF-8 (no sequence cut short).
bool whole_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + size > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < size; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += size;
    }
    return true;
}

struct Case {
    std::string name;      // the output's name
    std::string expected;  // its temporary's name without the six letters
};

// Rows: names that fit, the longest that fits, and longer ones cut before
// their extension at the start of a character (2, 3 and 4 UTF-8 bytes), or,
// with an extension too long to keep, cut from their end.
TEST(TemporaryName, KeepsTheExtensionAndFitsAFileName) {
    const std::string cyrillic = "\xD0\xB4";       // 2 bytes
    const std::string cjk = "\xE6\x95\xB0";        // 3 bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
    std::string cyrillic_stem;
    std::string cjk_stem;
    std::string emoji_stem;
    for (int i = 0; i < 130; ++i) {
        cyrillic_stem += cyrillic;
        cjk_stem += cjk;
        emoji_stem += emoji;
    }
    const Case cases[] = {
        {"a.dt3", ".a.dt3.partial."},
        {".dt3", "..dt3.partial."},
        {"noextension", ".noextension.partial."},
        {std::string(235, 'n') + ".dt3", "." + std::string(235, 'n') + ".dt3.partial."},
        {std::string(236, 'n') + ".dt3", "." + std::string(235, 'n') + ".dt3.partial."},
        {std::string(251, 'n') + ".dt3", "." + std::string(235, 'n') + ".dt3.partial."},
        {std::string(300, 'n') + ".dt.dt3", "." + std::string(235, 'n') + ".dt3.partial."},
        // 235 bytes: 117 characters of 2 bytes, 78 of 3, 58 of 4.
        {cyrillic_stem + ".dt3", "." + cyrillic_stem.substr(0, 234) + ".dt3.partial."},
        {cjk_stem + ".dt3", "." + cjk_stem.substr(0, 234) + ".dt3.partial."},
        {emoji_stem + ".dt3", "." + emoji_stem.substr(0, 232) + ".dt3.partial."},
        {"a." + std::string(300, 'x'), ".a." + std::string(237, 'x') + ".partial."},
        // Bytes of no UTF-8 sequence are characters of their own.
        {std::string(240, '\xFF') + ".dt3", "." + std::string(235, '\xFF') + ".dt3.partial."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("a name of " + std::to_string(c.name.size()) + " bytes");
        const std::string made = temporary_for(c.name);
        ASSERT_EQ(made.size(), c.expected.size() + 6);
        EXPECT_EQ(made.substr(0, c.expected.size()), c.expected);
        EXPECT_EQ(made.substr(c.expected.size())
                      .find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"),
                  std::string::npos);
        EXPECT_LE(made.size(), TEMPORARY_NAME_MOST);
        if (whole_utf8(c.name)) {
            EXPECT_TRUE(whole_utf8(made));
        }
    }
}

TEST(TemporaryName, EachNameMadeDiffers) {
    const std::string first = temporary_for("a.dt3");
    const std::string second = temporary_for("a.dt3");
    EXPECT_NE(first, second);
}

}  // namespace
