// What a progress line needs of the terminal it is drawn on.
#pragma once

#include <cstdio>

// True when `stream` is a terminal (a console on Windows).
bool platform_is_terminal(std::FILE* stream);

// The columns of the terminal (console) under `stream`, or 0 when it is none
// or its width is unknown.
int platform_terminal_columns(std::FILE* stream);

// What ends a line redrawn over the one before on a terminal: the control
// sequence that erases the rest of the line, where terminals take it (POSIX);
// or nullptr where the rest must be covered with blanks (a Windows console,
// which takes control sequences only once asked to).
const char* platform_erase_line_end();
