/*
 * Builds NUL-terminated names in a reusable heap buffer. Setting and appending both go through
 * append_joined, which has reserve_name secure the room before it writes a byte, so a failed
 * append leaves the name intact.
 */
#include "name_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

bool reserve_name(NameBuffer& buffer, std::size_t count) {
    if (count < buffer.capacity && buffer.text != nullptr) {
        return true;
    }
    // Keeps `count + 1` and the doubling below from wrapping; 256 bytes, for instance, need 257,
    // so capacity goes from 256 to 512.
    if (count >= SIZE_MAX / 2) {
        return false;
    }
    std::size_t capacity = buffer.capacity < 256 ? 256 : buffer.capacity;
    while (capacity < count + 1) {
        capacity *= 2;
    }
    auto* grown = static_cast<char*>(std::realloc(buffer.text, capacity));
    if (grown == nullptr) {
        return false;
    }
    buffer.text = grown;
    buffer.capacity = capacity;
    return true;
}

bool set_name(NameBuffer& buffer, const char* text, std::size_t length) {
    // Keeps the memory for reuse; if the append then fails, the length stays 0.
    buffer.length = 0;
    return append_name(buffer, text, length);
}

bool append_name(NameBuffer& buffer, const char* text, std::size_t length) {
    return append_joined(buffer, text, length, nullptr);
}

bool append_joined(NameBuffer& buffer, const char* first, std::size_t first_length,
                   const char* second) {
    const std::size_t second_length = second != nullptr ? std::strlen(second) : 0;
    // An empty `first` still gets the slash: "" and "x" give "/x".
    const bool separated =
        second == nullptr || (first_length > 0 && first[first_length - 1] == '/');
    const std::size_t length = first_length + (separated ? 0 : 1) + second_length;
    if (!reserve_name(buffer, buffer.length + length)) {
        return false;
    }
    char* at = buffer.text + buffer.length;
    if (first_length > 0) {
        std::memcpy(at, first, first_length);
    }
    if (!separated) {
        at[first_length] = '/';
    }
    if (second_length > 0) {
        // Counting back from the end skips the slash, if any.
        std::memcpy(at + length - second_length, second, second_length);
    }
    at[length] = 0;
    buffer.length += length;
    return true;
}

void free_name(NameBuffer& buffer) {
    std::free(buffer.text);
    buffer = NameBuffer{};
}
