// A growable name: the bytes of a name and a NUL after them, in memory from
// malloc that grows as needed. The batch builds every name it holds in one:
// those of inputs, of outputs and their folders, of a walk's folders and of
// the names of a listing or a run, end to end.
#pragma once

#include <cstddef>

// Zeroed, an empty name with no memory.
struct NameBuffer {
    char* text;
    std::size_t length;  // bytes before the NUL
    std::size_t capacity;
};

// Makes room in `buffer` for `count` bytes and a NUL. Returns true; false
// when there is no memory, `buffer` left as it was.
bool reserve_name(NameBuffer& buffer, std::size_t count);

// Sets `buffer` to the `length` bytes of `text` and a NUL ("" for none).
// Returns true; false when there is no memory.
bool set_name(NameBuffer& buffer, const char* text, std::size_t length);

// Appends the `length` bytes of `text` and a NUL to `buffer`. Returns true;
// false when there is no memory, the name as it was.
bool append_name(NameBuffer& buffer, const char* text, std::size_t length);

// Appends `first` (`first_length` bytes) to `buffer`, then, when there is a
// `second`, a '/' unless `first` ends with one, and `second`; then a NUL.
// Returns true; false when there is no memory, the name as it was.
bool append_joined(NameBuffer& buffer, const char* first, std::size_t first_length,
                   const char* second);

// Frees the memory of `buffer` and leaves it empty.
void free_name(NameBuffer& buffer);
