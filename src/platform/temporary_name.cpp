#include "temporary_name.h"

#include <cstring>

bool make_temporary_name(const char* name, std::uint64_t mixed, std::size_t most, char* text) {
    constexpr char SUFFIX[] = ".partial.";
    constexpr std::size_t LETTERS = 6;
    constexpr std::size_t EXTRA = 1 + sizeof SUFFIX - 1 + LETTERS;
    const std::size_t length = std::strlen(name);
    const char* dot = std::strrchr(name, '.');
    const std::size_t extension =
        dot != nullptr && dot != name ? length - static_cast<std::size_t>(dot - name) : 0;
    const std::size_t stem = length - extension;
    text[0] = 0;
    if (most < EXTRA + extension + 1) {
        return false;
    }
    std::size_t kept = stem;
    if (EXTRA + length > most) {
        kept = most - EXTRA - extension;
        // A byte that continues a UTF-8 character is not cut from its start.
        while (kept > 1 && (static_cast<unsigned char>(name[kept]) & 0xC0U) == 0x80U) {
            --kept;
        }
    }
    char* end = text;
    *end++ = '.';
    std::memcpy(end, name, kept);
    end += kept;
    std::memcpy(end, name + stem, extension);
    end += extension;
    std::memcpy(end, SUFFIX, sizeof SUFFIX - 1);
    end += sizeof SUFFIX - 1;
    for (std::size_t i = 0; i < LETTERS; ++i) {
        *end++ = "abcdefghijklmnopqrstuvwxyz0123456789"[mixed % 36];
        mixed /= 36;
    }
    *end = 0;
    return true;
}
