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

void platform_report_file_size_limit() {
    // There is no file-size limit signal: a write that exceeds a quota fails.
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

// The errno value for the system error `failure`.
int errno_of(DWORD failure) {
    switch (failure) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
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
PlatformOutputFolder* folder_of(const char* path, int& error) {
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

int platform_modified_time(const char* name, FileTime& time) {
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
    return error == 0 ? folder_of(path, error) : nullptr;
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
    PlatformOutputFolder* folder = error == 0 ? folder_of(path, error) : nullptr;
    std::free(path);
    return folder;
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
    std::FILE* stream = platform_open_for_reading(path, error, facts);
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
    std::FILE* stream = platform_open_for_writing(path, error, facts);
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

void platform_remove_temporary(int slot) {
    TemporarySlot& record = temporaries[slot];
    if (record.live.exchange(false, std::memory_order_acq_rel)) {
        (void)DeleteFileA(record.path);
    }
}

int platform_sync_folder(const PlatformOutputFolder* /*folder*/) {
    return 0;
}
