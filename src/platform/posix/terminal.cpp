/*
 * Asks the descriptor under a stream, through isatty and the TIOCGWINSZ request, about its
 * terminal; a failed size request gives 0.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

bool platform_is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

int platform_terminal_columns(std::FILE* stream) {
    winsize size{};
    return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

const char* platform_erase_line_end() {
    return "\x1b[K";
}
