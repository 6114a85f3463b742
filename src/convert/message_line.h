// Message lines: one line of standard error per failure, built a piece at a
// time and written with one call, so that no name can split it and lines
// written by several threads never mix.
#pragma once

#include <cstddef>
#include <cstdio>

// A line being built, in memory from malloc. A zeroed record is an empty
// line. When memory runs out the line remembers it, and write_line writes
// the out-of-memory form instead.
struct MessageLine {
    char* text;
    std::size_t length;
    std::size_t capacity;
    bool out_of_memory;
};

// Appends `text` to `line` as it is.
void add_text(MessageLine& line, const char* text);

// Appends the file name `name` to `line`: as it is when it holds no control
// byte (below 0x20, or 0x7F); else quoted as a shell reads it back, runs of
// other bytes in single quotes and runs of control bytes in $'...' escapes,
// so that "a", newline, "b.dt" becomes 'a'$'\n''b.dt'. Either way the name
// adds no line break.
void add_name(MessageLine& line, const char* name);

// As add_name, for the `length` bytes at `name`, NUL bytes among them
// (shown as $'\000').
void add_name_bytes(MessageLine& line, const char* name, std::size_t length);

// Appends "PROGRAM: NAME: REASON" to `line`, the form of most messages.
void add_failure(MessageLine& line, const char* program, const char* name, const char* reason);

// Ends `line` with a line break and writes it to `stream` in one call (on a
// Windows console as the characters its UTF-8 holds: platform_write_text),
// then frees it and leaves it empty. A line that ran out of memory is written as
// "PROGRAM: Cannot allocate memory" instead. An empty line writes nothing.
// Returns false when the write failed.
bool write_line(MessageLine& line, std::FILE* stream, const char* program);

// Frees `line` unwritten and leaves it empty.
void drop_line(MessageLine& line);
