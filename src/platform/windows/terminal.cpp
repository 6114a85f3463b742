/*
 * Tells whether a stream leads to a console and how wide its window is, asking the console API
 * through the handle beneath the stream's descriptor.
 */
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

#include <cstdio>

bool platform_is_terminal(std::FILE* stream) {
    // _isatty holds for the null device too; only a console has a mode.
    DWORD mode = 0;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return GetConsoleMode(handle, &mode) != 0;
}

int platform_terminal_columns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (GetConsoleScreenBufferInfo(handle, &screen) == 0) {
        return 0;
    }
    // Both edges lie inside the window, so 0 and 79 make 80 columns.
    return screen.srWindow.Right - screen.srWindow.Left + 1;
}

const char* platform_erase_line_end() {
    return nullptr;
}
