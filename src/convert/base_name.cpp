/*
 * Measures the joined arguments first, then copies them into a single allocation of that size, so
 * both loops must count the same bytes and separators.
 */
#include "base_name.h"

#include <cstdlib>
#include <cstring>

char* base_name(int count, const char* const arguments[], const char* extension) {
    std::size_t length = std::strlen(extension);
    for (int i = 1; i < count; ++i) {
        length += std::strlen(arguments[i]) + (i > 1 ? 1 : 0);
    }
    auto* name = static_cast<char*>(std::malloc(length + 1));
    if (name == nullptr) {
        return nullptr;
    }
    char* end = name;
    for (int i = 1; i < count; ++i) {
        if (i > 1) {
            *end++ = ' ';
        }
        const std::size_t size = std::strlen(arguments[i]);
        std::memcpy(end, arguments[i], size);
        end += size;
    }
    // The extra byte copied is the extension's NUL, which ends the whole name.
    std::memcpy(end, extension, std::strlen(extension) + 1);
    return name;
}
