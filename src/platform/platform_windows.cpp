#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

// Asks the C runtime's start-up code to expand wildcard patterns in the
// arguments into the matching file names before main sees them.
extern "C" {
int _dowildcard = -1;
}

namespace {

// Classifies `name` before it is opened: 0 for a regular file, else EISDIR,
// ERROR_NOT_REGULAR or the errno value of a failed look-up.
int regular_file_error(const char* name) {
    struct _stat64 status {};
    if (_stat64(name, &status) != 0) {
        return errno;
    }
    if ((status.st_mode & _S_IFDIR) != 0) {
        return EISDIR;
    }
    return (status.st_mode & _S_IFREG) != 0 ? 0 : ERROR_NOT_REGULAR;
}

}  // namespace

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

void platform_report_file_size_limit() {
    // There is no file-size limit signal: a write that exceeds a quota fails.
}

void platform_report_broken_pipe() {
    // There is no signal for a pipe whose reader has gone: the write fails.
}

std::FILE* platform_standard_stream(bool output, int& error, FileFacts& facts) {
    std::FILE* stream = output ? stdout : stdin;
    // In text mode the C runtime would rewrite line ends and stop at ^Z.
    if (_setmode(_fileno(stream), _O_BINARY) == -1) {
        error = errno;
        return nullptr;
    }
    error = platform_file_facts(stream, facts);
    return error == 0 ? stream : nullptr;
}

std::FILE* platform_open_for_reading(const char* name, int& error, FileFacts& facts) {
    error = regular_file_error(name);
    if (error != 0) {
        return nullptr;
    }
    std::FILE* stream = std::fopen(name, "rb");
    if (stream == nullptr) {
        error = errno;
        return nullptr;
    }
    // The name may have been replaced between the look-up and the open.
    error = platform_file_facts(stream, facts);
    if (error == 0 && !facts.regular) {
        error = ERROR_NOT_REGULAR;
    }
    if (error != 0) {
        (void)std::fclose(stream);
        return nullptr;
    }
    return stream;
}

std::FILE* platform_open_for_writing(const char* name, int& error, FileFacts& facts) {
    const int descriptor =
        _open(name, _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        // Windows refuses to open a folder as a file with "Permission denied".
        // The look-up that tells a folder apart sets errno of its own.
        const int open_error = errno;
        error = regular_file_error(name) == EISDIR ? EISDIR : open_error;
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "r+b");
    if (stream == nullptr) {
        error = errno;
        _close(descriptor);
        return nullptr;
    }
    error = platform_file_facts(stream, facts);
    if (error == 0 && !facts.regular && !facts.device) {
        // A pipe is the one kind of file here that cannot be positioned.
        error = ERROR_NOT_SEEKABLE;
    }
    if (error != 0) {
        (void)std::fclose(stream);
        return nullptr;
    }
    return stream;
}

int platform_file_facts(std::FILE* stream, FileFacts& facts) {
    const int descriptor = _fileno(stream);
    struct _stat64 status {};
    if (_fstat64(descriptor, &status) != 0) {
        return errno;
    }
    facts = FileFacts{};
    facts.regular = (status.st_mode & _S_IFREG) != 0;
    facts.device = (status.st_mode & _S_IFCHR) != 0;
    facts.size = facts.regular ? status.st_size : -1;
    // Only a file on a volume has an index; a device keeps identity 0 and is
    // never the same file as the input, which must be a regular file.
    BY_HANDLE_FILE_INFORMATION information{};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (facts.regular && GetFileInformationByHandle(handle, &information) != 0) {
        facts.identity[0] = information.dwVolumeSerialNumber;
        facts.identity[1] =
            (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    }
    return 0;
}

bool platform_seek(std::FILE* stream, std::int64_t offset, int whence) {
    return _fseeki64(stream, offset, whence) == 0;
}

std::int64_t platform_tell(std::FILE* stream) {
    return _ftelli64(stream);
}

int platform_write(std::FILE* stream, const unsigned char* bytes, std::size_t count) {
    if (std::fflush(stream) != 0) {
        return errno != 0 ? errno : EIO;
    }
    const int descriptor = _fileno(stream);
    while (count > 0) {
        // _write takes an unsigned int; a window is far smaller.
        constexpr std::size_t most = 1U << 30;
        const int put =
            _write(descriptor, bytes, static_cast<unsigned>(count < most ? count : most));
        if (put <= 0) {
            // The C runtime gives a pipe whose reader has gone as an invalid
            // argument: a pipe refuses bytes it was given only then.
            const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
            if (put < 0 && (errno == EINVAL || errno == EPIPE) &&
                GetFileType(handle) == FILE_TYPE_PIPE) {
                return EPIPE;
            }
            return put < 0 && errno != 0 ? errno : EIO;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return 0;
}

void platform_reserve(std::FILE* /*stream*/, std::int64_t /*offset*/, std::int64_t /*count*/) {
    // Nothing is reserved on Windows: its one call for it (an allocation
    // size set on the handle) was never measured to gain anything.
}

std::int64_t platform_written_end(std::FILE* stream) {
    return _lseeki64(_fileno(stream), 0, SEEK_CUR);
}

int platform_truncate(std::FILE* stream, std::int64_t length) {
    return _chsize_s(_fileno(stream), length);
}

struct PlatformThread {
    HANDLE handle;
    void (*body)(void*);
    void* argument;
};

struct PlatformMonitor {
    SRWLOCK lock;
    CONDITION_VARIABLE condition;
};

namespace {

unsigned __stdcall run_thread(void* started) {
    const PlatformThread* thread = static_cast<PlatformThread*>(started);
    thread->body(thread->argument);
    return 0;
}

}  // namespace

PlatformThread* platform_start_thread(void (*body)(void*), void* argument) {
    auto* thread = static_cast<PlatformThread*>(std::malloc(sizeof(PlatformThread)));
    if (thread == nullptr) {
        return nullptr;
    }
    thread->body = body;
    thread->argument = argument;
    // Started through the C runtime, which keeps per-thread state (errno)
    // for the stream calls the thread makes.
    thread->handle =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run_thread, thread, 0, nullptr));
    if (thread->handle == nullptr) {
        std::free(thread);
        return nullptr;
    }
    return thread;
}

void platform_join_thread(PlatformThread* thread) {
    (void)WaitForSingleObject(thread->handle, INFINITE);
    (void)CloseHandle(thread->handle);
    std::free(thread);
}

PlatformMonitor* platform_make_monitor() {
    auto* monitor = static_cast<PlatformMonitor*>(std::malloc(sizeof(PlatformMonitor)));
    if (monitor == nullptr) {
        return nullptr;
    }
    InitializeSRWLock(&monitor->lock);
    InitializeConditionVariable(&monitor->condition);
    return monitor;
}

void platform_free_monitor(PlatformMonitor* monitor) {
    // Neither an SRW lock nor a condition variable holds anything to release.
    std::free(monitor);
}

void platform_lock(PlatformMonitor* monitor) {
    AcquireSRWLockExclusive(&monitor->lock);
}

void platform_unlock(PlatformMonitor* monitor) {
    ReleaseSRWLockExclusive(&monitor->lock);
}

void platform_wait(PlatformMonitor* monitor) {
    (void)SleepConditionVariableSRW(&monitor->condition, &monitor->lock, INFINITE, 0);
}

void platform_wake(PlatformMonitor* monitor) {
    WakeAllConditionVariable(&monitor->condition);
}

int platform_sync(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // A character device, such as the null device, has no storage behind it.
    if (GetFileType(handle) == FILE_TYPE_CHAR) {
        return 0;
    }
    return FlushFileBuffers(handle) != 0 ? 0 : EIO;
}

bool platform_is_terminal(std::FILE* stream) {
    // _isatty holds for the null device too; only a console has a mode.
    DWORD mode = 0;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return GetConsoleMode(handle, &mode) != 0;
}

int platform_processor_count() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return std::popcount(static_cast<std::uint64_t>(process));
    }
    return 1;
}

std::int64_t platform_milliseconds() {
    return static_cast<std::int64_t>(GetTickCount64());
}

namespace {

std::atomic<bool> interrupt_seen{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI note_interrupt(DWORD /*event*/) {
    // The first is noted; a later one goes on to the default handler, which
    // ends the process.
    return interrupt_seen.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void platform_note_interrupts() {
    (void)SetConsoleCtrlHandler(note_interrupt, TRUE);
}

bool platform_interrupted() {
    return interrupt_seen.load(std::memory_order_relaxed);
}

struct PlatformFolder {
    HANDLE search;
    WIN32_FIND_DATAA entry;
    bool pending;  // `entry` holds an entry not yet returned
};

PlatformFolder* platform_open_folder(const char* name, int& error) {
    const std::size_t length = std::strlen(name);
    auto* pattern = static_cast<char*>(std::malloc(length + 3));
    auto* opened = static_cast<PlatformFolder*>(std::malloc(sizeof(PlatformFolder)));
    if (pattern == nullptr || opened == nullptr) {
        std::free(pattern);
        std::free(opened);
        error = ENOMEM;
        return nullptr;
    }
    std::memcpy(pattern, name, length);
    std::memcpy(pattern + length, "\\*", 3);
    opened->search = FindFirstFileA(pattern, &opened->entry);
    std::free(pattern);
    if (opened->search == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        std::free(opened);
        error = failure == ERROR_ACCESS_DENIED ? EACCES : EIO;
        if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND ||
            failure == ERROR_DIRECTORY) {
            // A file that is there but is no folder is told apart from none.
            error = _access(name, 0) == 0 ? ENOTDIR : ENOENT;
        }
        return nullptr;
    }
    opened->pending = true;
    return opened;
}

const char* platform_read_folder(PlatformFolder* folder, EntryKind& kind, int& error) {
    for (;;) {
        if (!folder->pending && FindNextFileA(folder->search, &folder->entry) == 0) {
            error = GetLastError() == ERROR_NO_MORE_FILES ? 0 : EIO;
            return nullptr;
        }
        folder->pending = false;
        const char* name = folder->entry.cFileName;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        const DWORD attributes = folder->entry.dwFileAttributes;
        // A reparse point (a symbolic link or a junction) is not followed.
        kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ENTRY_OTHER
               : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? ENTRY_FOLDER
                                                                : ENTRY_FILE;
        error = 0;
        return name;
    }
}

void platform_close_folder(PlatformFolder* folder) {
    (void)FindClose(folder->search);
    std::free(folder);
}

bool platform_is_folder(const char* name) {
    const DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void platform_keep_freed_memory() {
    // The process heap keeps freed blocks for reuse by itself.
}
