#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "handles.h"
#include "platform/file_io.h"

extern "C" {
// Asks the C runtime's start-up code to expand wildcard patterns in the
// arguments into the matching file names; platform_utf8_arguments asks the
// same of the wide-character arguments it takes instead.
int _dowildcard = -1;

// The C runtime's parse of the wide-character command line, wildcard
// patterns expanded on request (msvcrt, and MinGW-w64's layer over the
// UCRT).
struct CrtStartInfo {
    int new_mode;
};
int __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment, int expand,
                   CrtStartInfo* start);
}

// The helpers these sources share (handles.h).
using namespace windows;

int platform_open_standard_streams(const char*& device) {
    // The C runtime marks a standard stream that has no handle as open with
    // no file behind it, so a file opened later never takes its number.
    device = "NUL";
    return 0;
}

unsigned platform_closed_standard_streams() {
    // A standard stream started with no handle has none, or the one the
    // C runtime gives for that (-2).
    unsigned closed = 0;
    for (int number = 0; number <= 2; ++number) {
        const intptr_t handle = _get_osfhandle(number);
        if (handle == -1 || handle == -2) {
            closed |= 1U << number;
        }
    }
    return closed;
}

void platform_ignore_file_size_signal() {
    // There is no file-size limit signal: a write that exceeds a quota fails.
}

void platform_report_broken_pipe() {
    // There is no signal for a pipe whose reader has gone: the write fails.
}

void platform_end_by_broken_pipe() {
    // Nor one to end the process by: the caller reports the failure.
}

int platform_descriptor_limit() {
    // Handles have no per-process limit that a run could reach, and the C
    // runtime's 512 streams hold two for each of the most jobs and more.
    return INT_MAX;
}

PlatformFile platform_standard_stream(bool output, int& error, FileFacts& facts) {
    // Only a regular file keeps its identity: the two ends of one socket or terminal are one
    // file, yet no conversion's input and output at once.
    const PlatformFile file{.descriptor = _fileno(output ? stdout : stdin)};
    // In text mode the C runtime would rewrite line ends and stop at ^Z.
    if (_setmode(file.descriptor, _O_BINARY) == -1) {
        error = errno;
        return PlatformFile{};
    }
    error = descriptor_facts(file.descriptor, facts);
    return error == 0 ? file : PlatformFile{};
}

int platform_utf8_arguments(int& count, char**& arguments) {
    // Wildcards are expanded as the C runtime expands them, and each name is taken whole
    // whatever the code page, a surrogate alone in a name as its three bytes of WTF-8.
    int wide_count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    CrtStartInfo start{.new_mode = 0};
    if (__wgetmainargs(&wide_count, &wide, &environment, _dowildcard, &start) < 0 ||
        wide == nullptr || wide_count < 0) {
        return ENOMEM;
    }
    const auto slots = static_cast<std::size_t>(wide_count) + 1;
    std::size_t size = slots * sizeof(char*);
    for (int i = 0; i < wide_count; ++i) {
        size += 3 * std::wcslen(wide[i]) + 1;
    }
    // One block for the process's life: the pointers, then the names.
    auto* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) {
        return ENOMEM;
    }
    auto* list = reinterpret_cast<char**>(block);
    char* text = block + slots * sizeof(char*);
    for (int i = 0; i < wide_count; ++i) {
        list[i] = text;
        text += to_wtf8(wide[i], std::wcslen(wide[i]), text) + 1;
    }
    list[wide_count] = nullptr;
    count = wide_count;
    arguments = list;
    return 0;
}

bool platform_write_text(std::FILE* stream, const char* text, std::size_t length) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    auto* wide = GetConsoleMode(handle, &mode) != 0
                     ? static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)))
                     : nullptr;
    if (wide == nullptr) {
        // A file or a pipe takes the UTF-8 as it is; so does a console
        // when there is no memory for its UTF-16.
        return std::fwrite(text, 1, length, stream) == length;
    }
    const auto units = static_cast<DWORD>(to_wide(text, length, wide, true));
    // What the stream holds goes first, so that the lines keep their order.
    bool written = std::fflush(stream) == 0;
    for (DWORD done = 0; written && done < units;) {
        DWORD put = 0;
        written = WriteConsoleW(handle, wide + done, units - done, &put, nullptr) != 0 && put > 0;
        done += put;
    }
    std::free(wide);
    return written;
}

std::int64_t platform_milliseconds() {
    return static_cast<std::int64_t>(GetTickCount64());
}

long platform_read_input_ready(char* bytes, std::size_t count, int& error) {
    const auto input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    const DWORD type = GetFileType(input);
    DWORD waiting = 0;
    DWORD mode = 0;
    // A console's names are typed, to wait for (the null device is no
    // console: it ends at once); a pipe that cannot be peeked at, its writer
    // gone among others, is left to the read.
    if ((type == FILE_TYPE_CHAR && GetConsoleMode(input, &mode) != 0) ||
        (type == FILE_TYPE_PIPE &&
         PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr) != 0 && waiting == 0)) {
        return INPUT_NOT_READY;
    }
    constexpr std::size_t most = 1U << 30;
    const int got = _read(0, bytes, static_cast<unsigned>(count < most ? count : most));
    if (got < 0) {
        error = errno;
        return -1;
    }
    return got;
}

long platform_read_input(char* bytes, std::size_t count, int& error) {
    // The wait is given up so that names awaited from a terminal or a slow pipe do not hold an
    // interrupted run.
    const auto input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    // A pipe is waited on a little at a time, looking at the flag between;
    // a console's read ends on Ctrl-C by itself; a file never waits.
    const bool pipe = GetFileType(input) == FILE_TYPE_PIPE;
    for (;;) {
        if (platform_interrupted()) {
            return 0;
        }
        DWORD waiting = 0;
        // A pipe that cannot be peeked at, its writer gone among others, is
        // left to the read, which says what it is.
        if (pipe && PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr) != 0 &&
            waiting == 0) {
            Sleep(50);
            continue;
        }
        constexpr std::size_t most = 1U << 30;
        const int got = _read(0, bytes, static_cast<unsigned>(count < most ? count : most));
        // Ctrl-C cuts a console's read short: an interrupt, not a failure.
        if (got < 0 && platform_interrupted()) {
            return 0;
        }
        if (got < 0) {
            error = errno;
            return -1;
        }
        return got;
    }
}

bool platform_lines_end_in_return() {
    return true;
}

void platform_keep_freed_memory() {
    // The process heap keeps freed blocks for reuse by itself.
}
