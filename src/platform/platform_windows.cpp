#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#include <winternl.h>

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

// A folder, open by a handle, and the entries last read from it.
struct PlatformFolder {
    HANDLE handle;
    std::size_t next;  // offset in `entries` of the next entry, or `filled` when none
    std::size_t filled;
    char name[1024];  // the name last returned
    alignas(LONGLONG) unsigned char entries[16 * 1024];
};

namespace {

// The errno value for the Windows error `failure` of an open, a look-up, a
// creation or a rename.
int errno_of(DWORD failure) {
    switch (failure) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

// Makes a folder of the open `handle`, which must be one, and not a reparse
// point either. Returns it, or nullptr with
// `error` set and the handle closed.
PlatformFolder* folder_of(HANDLE handle, int& error) {
    BY_HANDLE_FILE_INFORMATION information{};
    error = 0;
    if (GetFileInformationByHandle(handle, &information) == 0) {
        error = errno_of(GetLastError());
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = ERROR_SYMBOLIC_LINK;
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ENOTDIR;
    }
    auto* opened =
        error == 0 ? static_cast<PlatformFolder*>(std::malloc(sizeof(PlatformFolder))) : nullptr;
    if (opened == nullptr) {
        error = error != 0 ? error : ENOMEM;
        (void)CloseHandle(handle);
        return nullptr;
    }
    opened->handle = handle;
    opened->next = 0;
    opened->filled = 0;
    return opened;
}

// Opens the entry `name` of `parent` with `access`, `disposition` and the
// `options` of NtCreateFile: looked up in the parent's handle, not along a
// path, and a reparse point opened as itself, to be refused, never
// followed. Returns the handle, or nullptr with `error` set: an errno value,
// or ERROR_SYMBOLIC_LINK for a reparse point.
HANDLE open_entry(const PlatformFolder* parent, const char* name, ACCESS_MASK access,
                  ULONG disposition, ULONG options, int& error) {
    wchar_t wide[512];
    const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide,
                                           static_cast<int>(sizeof wide / sizeof wide[0]));
    if (length <= 1) {
        error = ENOENT;
        return nullptr;
    }
    UNICODE_STRING object_name{};
    object_name.Buffer = wide;
    object_name.Length =
        static_cast<USHORT>(static_cast<std::size_t>(length - 1) * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent->handle,
                               nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    const NTSTATUS opened = NtCreateFile(&handle, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                         &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                                         options | FILE_SYNCHRONOUS_IO_NONALERT |
                                             FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT,
                                         nullptr, 0);
    if (opened < 0) {
        constexpr NTSTATUS is_a_folder = static_cast<NTSTATUS>(0xC00000BA);
        constexpr NTSTATUS not_a_folder = static_cast<NTSTATUS>(0xC0000103);
        error = opened == is_a_folder    ? EISDIR
                : opened == not_a_folder ? ENOTDIR
                                         : errno_of(RtlNtStatusToDosError(opened));
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                    ? ERROR_SYMBOLIC_LINK
                    : errno_of(GetLastError());
        (void)CloseHandle(handle);
        return nullptr;
    }
    return handle;
}

// A stream in `mode` of the open `handle`, made through a descriptor of the
// C runtime with `flags`. Returns it, or nullptr with `error` set and the
// handle closed.
std::FILE* stream_of(HANDLE handle, int flags, const char* mode, int& error) {
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags);
    if (descriptor < 0) {
        error = errno;
        (void)CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, mode);
    if (stream == nullptr) {
        error = errno;
        _close(descriptor);
    }
    return stream;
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

std::FILE* platform_open_for_reading(const PlatformFolder* folder, const char* name, int& error,
                                     FileFacts& facts) {
    std::FILE* stream = nullptr;
    if (folder != nullptr) {
        const HANDLE handle =
            open_entry(folder, name, GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, error);
        stream =
            handle != nullptr ? stream_of(handle, _O_RDONLY | _O_BINARY, "rb", error) : nullptr;
        if (stream == nullptr) {
            return nullptr;
        }
    } else {
        error = regular_file_error(name);
        if (error != 0) {
            return nullptr;
        }
        stream = std::fopen(name, "rb");
        if (stream == nullptr) {
            error = errno;
            return nullptr;
        }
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

std::FILE* platform_open_for_writing(const PlatformFolder* folder, const char* name, int& error,
                                     FileFacts& facts) {
    std::FILE* stream = nullptr;
    if (folder != nullptr) {
        const HANDLE handle = open_entry(folder, name, GENERIC_READ | GENERIC_WRITE, FILE_OPEN_IF,
                                         FILE_NON_DIRECTORY_FILE, error);
        stream = handle != nullptr ? stream_of(handle, _O_RDWR | _O_BINARY, "r+b", error) : nullptr;
        if (stream == nullptr) {
            return nullptr;
        }
    } else {
        const int descriptor =
            _open(name, _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
        if (descriptor < 0) {
            // Windows refuses to open a folder as a file with "Permission
            // denied". The look-up that tells a folder apart sets errno of
            // its own.
            const int open_error = errno;
            error = regular_file_error(name) == EISDIR ? EISDIR : open_error;
            return nullptr;
        }
        stream = _fdopen(descriptor, "r+b");
        if (stream == nullptr) {
            error = errno;
            _close(descriptor);
            return nullptr;
        }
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

int platform_terminal_columns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (GetConsoleScreenBufferInfo(handle, &screen) == 0) {
        return 0;
    }
    return screen.srWindow.Right - screen.srWindow.Left + 1;
}

const char* platform_erase_line_end() {
    return nullptr;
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

struct PlatformOutputFolder {
    char* path;  // "" for the current folder, else ending in a separator
};

namespace {

// One slot of the record of temporaries: `live` is set once the file is
// made and cleared before the slot changes, so that the interrupt handler,
// which reads the slot, only ever removes a file this process made.
struct TemporarySlot {
    std::atomic<bool> live;
    char path[MAX_PATH + 16];
};
TemporarySlot temporaries[TEMPORARY_SLOTS];

// Removes every live temporary, from the interrupt handler's thread. The
// temporaries are open with FILE_SHARE_DELETE, so removing one that is
// being written succeeds; it goes when the process ends.
void remove_live_temporaries() {
    for (TemporarySlot& slot : temporaries) {
        if (slot.live.load(std::memory_order_acquire)) {
            (void)DeleteFileA(slot.path);
        }
    }
}

std::atomic<bool> interrupt_seen{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI note_interrupt(DWORD /*event*/) {
    // The first is noted; a later one removes the temporaries and goes on to
    // the default handler, which ends the process.
    if (!interrupt_seen.exchange(true)) {
        return TRUE;
    }
    remove_live_temporaries();
    return FALSE;
}

// `folder`'s path followed by `name`, in memory from malloc; nullptr when
// there is none.
char* joined(const char* folder, const char* name) {
    const std::size_t folder_length = std::strlen(folder);
    const std::size_t name_length = std::strlen(name);
    auto* path = static_cast<char*>(std::malloc(folder_length + name_length + 2));
    if (path != nullptr) {
        std::memcpy(path, folder, folder_length);
        std::memcpy(path + folder_length, name, name_length + 1);
    }
    return path;
}

// A folder of `path` (a separator added), or nullptr with `error` set.
PlatformOutputFolder* output_folder_at(const char* path, int& error) {
    auto* folder = static_cast<PlatformOutputFolder*>(std::malloc(sizeof(PlatformOutputFolder)));
    const std::size_t length = std::strlen(path);
    const bool ended = length == 0 || platform_is_separator(path[length - 1]);
    char* copy = static_cast<char*>(std::malloc(length + 2));
    if (folder == nullptr || copy == nullptr) {
        std::free(folder);
        std::free(copy);
        error = ENOMEM;
        return nullptr;
    }
    std::memcpy(copy, path, length);
    copy[length] = ended ? 0 : '\\';
    copy[length + 1] = 0;
    folder->path = copy;
    return folder;
}

// Makes the folder `path` when `make` holds, then checks that it is a folder
// and, unless `links` holds, not a reparse point. Returns 0 or an errno value.
int check_folder(const char* path, bool make, bool links) {
    if (make && CreateDirectoryA(path, nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
        return errno_of(GetLastError());
    }
    const DWORD attributes = GetFileAttributesA(path[0] != 0 ? path : ".");
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return errno_of(GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (!links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        return ENOTDIR;
    }
    return 0;
}

// The modification time of the file information `information`.
FileTime modified_time(const BY_HANDLE_FILE_INFORMATION& information) {
    const std::uint64_t ticks = (std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                                information.ftLastWriteTime.dwLowDateTime;
    return FileTime{static_cast<std::int64_t>(ticks / 10000000),
                    static_cast<std::int32_t>(ticks % 10000000 * 100)};
}

// Opens `path`, following links, to read its information and kind. A file
// that gives no information (Wine's devices) has the kind FILE_TYPE_UNKNOWN.
// Returns 0 or an errno value.
int information_of(const char* path, BY_HANDLE_FILE_INFORMATION& information, DWORD& type) {
    const HANDLE handle =
        CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    type = GetFileType(handle);
    information = BY_HANDLE_FILE_INFORMATION{};
    if (type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) == 0) {
        type = FILE_TYPE_UNKNOWN;
    }
    (void)CloseHandle(handle);
    return 0;
}

// The temporaries made by this process so far, to vary the next one's name.
std::atomic<std::uint64_t> temporaries_made{0};

// Writes into `slot` the path of a temporary for `name` in `folder`. Returns
// false when it would be too long.
bool name_temporary(TemporarySlot& slot, const PlatformOutputFolder* folder, const char* name) {
    const std::size_t folder_length = std::strlen(folder->path);
    const std::size_t length = std::strlen(name);
    const std::size_t room = sizeof slot.path - sizeof ".partial.123456" - 1;
    if (folder_length >= room) {
        return false;
    }
    const std::size_t kept = length < room - folder_length ? length : room - folder_length;
    std::uint64_t mixed = temporaries_made.fetch_add(1, std::memory_order_relaxed);
    mixed = mixed * 0x9E3779B97F4A7C15U ^ std::uint64_t{GetCurrentProcessId()} << 40U ^
            GetTickCount64() << 10U;
    mixed ^= mixed >> 31U;
    mixed *= 0xBF58476D1CE4E5B9U;
    mixed ^= mixed >> 27U;
    char* end = slot.path;
    std::memcpy(end, folder->path, folder_length);
    end += folder_length;
    *end++ = '.';
    std::memcpy(end, name, kept);
    end += kept;
    std::memcpy(end, ".partial.", 9);
    end += 9;
    for (int i = 0; i < 6; ++i) {
        *end++ = "abcdefghijklmnopqrstuvwxyz0123456789"[mixed % 36];
        mixed /= 36;
    }
    *end = 0;
    return true;
}

}  // namespace

void platform_note_interrupts() {
    (void)SetConsoleCtrlHandler(note_interrupt, TRUE);
}

bool platform_interrupted() {
    return interrupt_seen.load(std::memory_order_relaxed);
}

long platform_read_input(char* bytes, std::size_t count, int& error) {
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

PlatformFolder* platform_open_folder(const char* name, int& error) {
    // Opened as any name is, following links; backup semantics are what
    // lets a folder be opened at all.
    const HANDLE handle = CreateFileA(name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = errno_of(GetLastError());
        return nullptr;
    }
    return folder_of(handle, error);
}

PlatformFolder* platform_open_subfolder(PlatformFolder* parent, const char* name, int& error) {
    const HANDLE handle =
        open_entry(parent, name, FILE_LIST_DIRECTORY, FILE_OPEN, FILE_DIRECTORY_FILE, error);
    return handle != nullptr ? folder_of(handle, error) : nullptr;
}

const char* platform_read_folder(PlatformFolder* folder, EntryKind& kind, int& error) {
    for (;;) {
        if (folder->next >= folder->filled) {
            if (GetFileInformationByHandleEx(folder->handle, FileIdBothDirectoryInfo,
                                             folder->entries, sizeof folder->entries) == 0) {
                const DWORD failure = GetLastError();
                error = failure == ERROR_NO_MORE_FILES ? 0 : errno_of(failure);
                return nullptr;
            }
            folder->next = 0;
            folder->filled = sizeof folder->entries;
        }
        const auto* entry =
            reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(folder->entries + folder->next);
        folder->next =
            entry->NextEntryOffset == 0 ? folder->filled : folder->next + entry->NextEntryOffset;
        const int length = WideCharToMultiByte(
            CP_ACP, 0, entry->FileName, static_cast<int>(entry->FileNameLength / sizeof(wchar_t)),
            folder->name, static_cast<int>(sizeof folder->name - 1), nullptr, nullptr);
        if (length <= 0) {
            error = EIO;
            return nullptr;
        }
        folder->name[length] = 0;
        const char* name = folder->name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        const DWORD attributes = entry->FileAttributes;
        // A reparse point (a symbolic link or a junction) is not followed.
        kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ENTRY_OTHER
               : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? ENTRY_FOLDER
                                                                : ENTRY_FILE;
        error = 0;
        return name;
    }
}

void platform_close_folder(PlatformFolder* folder) {
    (void)CloseHandle(folder->handle);
    std::free(folder);
}

bool platform_folder_best_shared(const PlatformFolder* /*folder*/) {
    return false;
}

int platform_file_kind(const char* name, EntryKind& kind) {
    struct _stat64 status {};
    if (_stat64(name, &status) != 0) {
        return errno;
    }
    kind = (status.st_mode & _S_IFREG) != 0   ? ENTRY_FILE
           : (status.st_mode & _S_IFDIR) != 0 ? ENTRY_FOLDER
                                              : ENTRY_OTHER;
    return 0;
}

void platform_keep_freed_memory() {
    // The process heap keeps freed blocks for reuse by itself.
}

bool platform_is_separator(char c) {
    return c == '/' || c == '\\';
}

std::size_t platform_root_length(const char* name) {
    std::size_t length = 0;
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
        name[1] == ':') {
        length = 2;
    }
    while (platform_is_separator(name[length])) {
        ++length;
    }
    return length;
}

int platform_modified_time(const PlatformFolder* /*folder*/, const char* name, FileTime& time) {
    // The name as given: a time is all it gives, and the walk's folder is
    // opened by handle only.
    BY_HANDLE_FILE_INFORMATION information{};
    DWORD type = 0;
    const int error = information_of(name, information, type);
    if (error == 0 && type != FILE_TYPE_DISK) {
        return EINVAL;
    }
    if (error == 0) {
        time = modified_time(information);
    }
    return error;
}

PlatformOutputFolder* platform_open_output_folder(const char* path, bool make, int& error) {
    error = check_folder(path, make, true);
    return error == 0 ? output_folder_at(path, error) : nullptr;
}

PlatformOutputFolder* platform_enter_output_folder(const PlatformOutputFolder* parent,
                                                   const char* name, bool make, int& error) {
    char* path = joined(parent->path, name);
    if (path == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    // A reparse point (a symbolic link or a junction) is refused as no
    // folder.
    error = check_folder(path, make, false);
    PlatformOutputFolder* folder = error == 0 ? output_folder_at(path, error) : nullptr;
    std::free(path);
    return folder;
}

PlatformOutputFolder* platform_output_folder_of(const PlatformFolder* folder, int& error) {
    // The folder's own path, as the system finds it from the open handle.
    char path[MAX_PATH + 8];
    const DWORD length =
        GetFinalPathNameByHandleA(folder->handle, path, sizeof path, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= sizeof path) {
        error = length == 0 ? errno_of(GetLastError()) : ENAMETOOLONG;
        return nullptr;
    }
    return output_folder_at(path, error);
}

void platform_close_output_folder(PlatformOutputFolder* folder) {
    std::free(folder->path);
    std::free(folder);
}

int platform_look_at_output(const PlatformOutputFolder* folder, const char* name,
                            OutputLook& look) {
    look = OutputLook{};
    char* path = joined(folder->path, name);
    if (path == nullptr) {
        return ENOMEM;
    }
    // What is there but cannot be looked into (Wine refuses to look at its
    // devices) is written in place, as before, and its open says what is
    // wrong.
    const DWORD attributes = GetFileAttributesA(path);
    int error = 0;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = errno_of(GetLastError());
        std::free(path);
        look.kind = error == ENOENT ? OUTPUT_MISSING : OUTPUT_DEVICE;
        return 0;
    }
    look.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    BY_HANDLE_FILE_INFORMATION information{};
    DWORD type = 0;
    error = information_of(path, information, type);
    std::free(path);
    if (error != 0) {
        // A link that leads nowhere is replaced as a missing output is.
        if (!(look.link && error == ENOENT)) {
            look.kind = OUTPUT_DEVICE;
        }
        return 0;
    }
    // A file that is neither on a disk nor a pipe is written in place, as a
    // device.
    look.kind = type == FILE_TYPE_PIPE                                           ? OUTPUT_OTHER
                : type != FILE_TYPE_DISK                                         ? OUTPUT_DEVICE
                : (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? OUTPUT_FOLDER
                                                                                 : OUTPUT_FILE;
    look.identity[0] = information.dwVolumeSerialNumber;
    look.identity[1] =
        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    look.modified = modified_time(information);
    return 0;
}

std::FILE* platform_open_for_reading_at(const PlatformOutputFolder* folder, const char* name,
                                        int& error, FileFacts& facts) {
    char* path = joined(folder->path, name);
    if (path == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    std::FILE* stream = platform_open_for_reading(nullptr, path, error, facts);
    std::free(path);
    return stream;
}

std::FILE* platform_open_output_at(const PlatformOutputFolder* folder, const char* name, int& error,
                                   FileFacts& facts) {
    char* path = joined(folder->path, name);
    if (path == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    std::FILE* stream = platform_open_for_writing(nullptr, path, error, facts);
    std::free(path);
    return stream;
}

std::FILE* platform_make_temporary(const PlatformOutputFolder* folder, const char* name,
                                   const OutputLook& /*old*/, int slot, int& error,
                                   FileFacts& facts) {
    // The new file has the security its folder gives a new file: Windows
    // keeps no permission bits to carry over.
    TemporarySlot& record = temporaries[slot];
    record.live.store(false, std::memory_order_release);
    HANDLE handle = INVALID_HANDLE_VALUE;
    error = ENAMETOOLONG;
    for (int tries = 0; handle == INVALID_HANDLE_VALUE && tries < 100; ++tries) {
        if (!name_temporary(record, folder, name)) {
            return nullptr;
        }
        // CREATE_NEW fails on anything there, a link included.
        handle = CreateFileA(record.path, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = handle == INVALID_HANDLE_VALUE ? errno_of(GetLastError()) : 0;
        if (error != 0 && error != EEXIST) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    record.live.store(true, std::memory_order_release);
    const int descriptor =
        _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        error = errno;
        (void)CloseHandle(handle);
        platform_remove_temporary(slot);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "r+b");
    if (stream == nullptr) {
        error = errno;
        _close(descriptor);
        platform_remove_temporary(slot);
        return nullptr;
    }
    error = platform_file_facts(stream, facts);
    if (error != 0) {
        (void)std::fclose(stream);
        platform_remove_temporary(slot);
        return nullptr;
    }
    return stream;
}

int platform_replace_with_temporary(const PlatformOutputFolder* folder, int slot,
                                    const char* name) {
    TemporarySlot& record = temporaries[slot];
    char* path = joined(folder->path, name);
    if (path == nullptr) {
        platform_remove_temporary(slot);
        return ENOMEM;
    }
    const bool moved = MoveFileExA(record.path, path, MOVEFILE_REPLACE_EXISTING) != 0;
    const int error = moved ? 0 : errno_of(GetLastError());
    std::free(path);
    if (!moved) {
        platform_remove_temporary(slot);
        return error;
    }
    record.live.store(false, std::memory_order_release);
    return 0;
}

// Every temporary has a name here: each is renamed over what stands at its
// output's name.
bool platform_new_outputs_unnamed(const PlatformOutputFolder* /*folder*/) {
    return false;
}

int platform_link_temporary(const PlatformOutputFolder* folder, int slot, const char* name) {
    return platform_replace_with_temporary(folder, slot, name);
}

void platform_temporary_takes_after(int /*slot*/, const OutputLook& /*old*/) {}

void platform_remove_temporary(int slot) {
    TemporarySlot& record = temporaries[slot];
    if (record.live.exchange(false, std::memory_order_acq_rel)) {
        (void)DeleteFileA(record.path);
    }
}

int platform_sync_folder(const PlatformOutputFolder* /*folder*/) {
    return 0;
}
