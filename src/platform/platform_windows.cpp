#include <aclapi.h>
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
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform.h"
#include "temporary_name.h"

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

// The folder enumeration of ntdll, which winternl.h leaves out.
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PVOID routine, PVOID context,
                                    PIO_STATUS_BLOCK status, PVOID entries, ULONG size,
                                    FILE_INFORMATION_CLASS kind, BOOLEAN single,
                                    PUNICODE_STRING mask, BOOLEAN restart);
}

// Names are UTF-8 inside the program and UTF-16 for the system. Since a
// Windows name may hold a surrogate of UTF-16 that stands alone, which no
// UTF-8 can, such a surrogate is taken as the three bytes UTF-8 would give
// its value (the form known as WTF-8), so that every name the system gives
// comes back to it as it was.
namespace {

// The character of WTF-8 at `bytes[at]`, of `length` bytes in all: sets
// `code` to its value and returns its bytes, or 0 when none starts there.
std::size_t decode(const unsigned char* bytes, std::size_t at, std::size_t length,
                   std::uint32_t& code) {
    const unsigned char lead = bytes[at];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t size = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        code = lead & 0x1FU;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        code = lead & 0x0FU;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        code = lead & 0x07U;
        least = 0x10000;
    } else {
        return 0;
    }
    if (size > length - at) {
        return 0;
    }
    for (std::size_t i = 1; i < size; ++i) {
        if ((bytes[at + i] & 0xC0U) != 0x80) {
            return 0;
        }
        code = code << 6U | (bytes[at + i] & 0x3FU);
    }
    return code >= least && code <= 0x10FFFF ? size : 0;
}

// Converts the `length` bytes of WTF-8 at `text` into UTF-16 at `wide`,
// which has room for `length` + 1 units (never fewer than it takes), and a
// NUL after them. With `replace`, a byte that starts no character becomes
// U+FFFD. Returns the units written, or -1 (without `replace`) when `text`
// is no WTF-8.
long to_wide(const char* text, std::size_t length, wchar_t* wide, bool replace) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    long units = 0;
    for (std::size_t at = 0; at < length;) {
        std::uint32_t code = 0;
        std::size_t size = decode(bytes, at, length, code);
        if (size == 0 && !replace) {
            return -1;
        }
        if (size == 0) {
            code = 0xFFFD;
            size = 1;
        }
        if (code >= 0x10000) {
            wide[units++] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10U));
            wide[units++] = static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FFU));
        } else {
            wide[units++] = static_cast<wchar_t>(code);
        }
        at += size;
    }
    wide[units] = 0;
    return units;
}

// The UTF-16 of the whole WTF-8 name `name`, NUL-ended, from malloc, with
// its length in `units`. Returns nullptr with `error` set: EILSEQ for
// bytes that no Windows name holds, ENOMEM.
wchar_t* wide_name(const char* name, std::size_t& units, int& error) {
    const std::size_t length = std::strlen(name);
    auto* wide = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (wide == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    const long converted = to_wide(name, length, wide, false);
    if (converted < 0) {
        std::free(wide);
        error = EILSEQ;
        return nullptr;
    }
    units = static_cast<std::size_t>(converted);
    return wide;
}

// Writes the WTF-8 of the `count` UTF-16 units at `wide` into `text`, which
// has room for 3 * `count` + 1 bytes, and a NUL after them: a pair of
// surrogates as the one character they make, one alone as its own three
// bytes. Returns the bytes written.
std::size_t to_wtf8(const wchar_t* wide, std::size_t count, char* text) {
    auto* out = reinterpret_cast<unsigned char*>(text);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t code = wide[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < count && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10U) +
                   (static_cast<std::uint32_t>(wide[i + 1]) - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            out[at++] = static_cast<unsigned char>(code);
        } else if (code < 0x800) {
            out[at++] = static_cast<unsigned char>(0xC0 | code >> 6U);
            out[at++] = static_cast<unsigned char>(0x80 | (code & 0x3FU));
        } else if (code < 0x10000) {
            out[at++] = static_cast<unsigned char>(0xE0 | code >> 12U);
            out[at++] = static_cast<unsigned char>(0x80 | (code >> 6U & 0x3FU));
            out[at++] = static_cast<unsigned char>(0x80 | (code & 0x3FU));
        } else {
            out[at++] = static_cast<unsigned char>(0xF0 | code >> 18U);
            out[at++] = static_cast<unsigned char>(0x80 | (code >> 12U & 0x3FU));
            out[at++] = static_cast<unsigned char>(0x80 | (code >> 6U & 0x3FU));
            out[at++] = static_cast<unsigned char>(0x80 | (code & 0x3FU));
        }
    }
    out[at] = 0;
    return at;
}

// True when `text` starts with the `count` units of `start`.
bool starts_with(const wchar_t* text, const wchar_t* start, std::size_t count) {
    return std::wcsncmp(text, start, count) == 0;
}

// The errno value for the Windows error `failure` of an open, a look-up, a
// creation or a rename.
int errno_of(DWORD failure) {
    switch (failure) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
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
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    default:
        return EIO;
    }
}

// The errno value for the failed status `status` of an ntdll call.
int errno_of_status(NTSTATUS status) {
    constexpr auto is_a_folder = static_cast<NTSTATUS>(0xC00000BA);
    constexpr auto not_a_folder = static_cast<NTSTATUS>(0xC0000103);
    return status == is_a_folder    ? EISDIR
           : status == not_a_folder ? ENOTDIR
                                    : errno_of(RtlNtStatusToDosError(status));
}

// The path the system is given for the name `name`: its full path from the
// current folder, after the clean-up any Windows name has ('/' taken as
// '\', "." and ".." resolved, dots and spaces at the end dropped), in the
// form that no limit of 260 characters holds to ("\\?\C:\..." or
// "\\?\UNC\server\share\..."); a device's name (NUL, \\.\...), and a name
// in that form already, as it is. Returns it, NUL-ended, from malloc; or
// nullptr with `error` set.
wchar_t* system_path(const char* name, int& error) {
    std::size_t units = 0;
    wchar_t* wide = wide_name(name, units, error);
    if (wide == nullptr) {
        return nullptr;
    }
    if (units == 0 || starts_with(wide, L"\\\\?\\", 4)) {
        if (units == 0) {
            std::free(wide);
            error = ENOENT;
            return nullptr;
        }
        return wide;
    }
    const DWORD needed = GetFullPathNameW(wide, 0, nullptr, nullptr);
    auto* full =
        needed > 0 ? static_cast<wchar_t*>(std::malloc(needed * sizeof(wchar_t))) : nullptr;
    const DWORD length = full != nullptr ? GetFullPathNameW(wide, needed, full, nullptr) : 0;
    const DWORD failure = GetLastError();
    std::free(wide);
    if (length == 0 || length >= needed) {
        std::free(full);
        error = full == nullptr && needed > 0 ? ENOMEM : errno_of(failure);
        return nullptr;
    }
    if (starts_with(full, L"\\\\.\\", 4) || starts_with(full, L"\\\\?\\", 4)) {
        return full;
    }
    // A share keeps one of its two leading separators after the prefix.
    const bool share = starts_with(full, L"\\\\", 2);
    const wchar_t* prefix = share ? L"\\\\?\\UNC" : L"\\\\?\\";
    const std::size_t prefix_length = std::wcslen(prefix);
    const std::size_t skipped = share ? 1 : 0;
    auto* path = static_cast<wchar_t*>(
        std::malloc((prefix_length + length - skipped + 1) * sizeof(wchar_t)));
    if (path == nullptr) {
        std::free(full);
        error = ENOMEM;
        return nullptr;
    }
    std::memcpy(path, prefix, prefix_length * sizeof(wchar_t));
    std::memcpy(path + prefix_length, full + skipped, (length - skipped + 1) * sizeof(wchar_t));
    std::free(full);
    return path;
}

}  // namespace

// A folder, open by a handle, and the entries last read from it.
struct PlatformFolder {
    HANDLE handle;
    std::size_t next;  // offset in `entries` of the next entry, or `filled` when none
    std::size_t filled;
    char name[3 * 256 + 1];  // the name last returned: 255 units of UTF-16 at most
    alignas(LONGLONG) unsigned char entries[16 * 1024];
};

namespace {

// Makes a folder of the open `handle`, which must be one, and not a reparse
// point either. Returns it, or nullptr with `error` set and the handle
// closed.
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

// What an open does with a reparse point (a symbolic link, a junction) in
// an entry's place.
enum ReparseRule : unsigned char {
    REPARSE_FOLLOWED,  // opens what it leads to
    REPARSE_OPENED,    // opens the reparse point itself
    REPARSE_REFUSED,   // fails with ERROR_SYMBOLIC_LINK
};

// How an entry of an open folder is opened (open_in).
struct EntryOpen {
    ACCESS_MASK access;
    ULONG disposition;  // FILE_OPEN, FILE_OPEN_IF or FILE_CREATE
    ULONG options;      // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE or 0
    ULONG share;
    ReparseRule reparse;
    ULONG attributes;               // of a file made
    PSECURITY_DESCRIPTOR security;  // of a file made; nullptr for what the folder gives
};

// An open of an existing entry with `access`, `options` and `reparse`,
// sharing the file with every other open.
constexpr EntryOpen existing_entry(ACCESS_MASK access, ULONG options, ReparseRule reparse) {
    return EntryOpen{.access = access,
                     .disposition = FILE_OPEN,
                     .options = options,
                     .share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     .reparse = reparse,
                     .attributes = 0,
                     .security = nullptr};
}

// Opens the entry of `folder` named by the `units` UTF-16 units at `name`
// as `how` says: looked up in the folder's handle, not along a path.
// Returns the status of NtCreateFile, with `handle` set on success.
NTSTATUS open_in(HANDLE folder, const wchar_t* name, std::size_t units, const EntryOpen& how,
                 HANDLE& handle) {
    UNICODE_STRING object_name{};
    object_name.Buffer = const_cast<wchar_t*>(name);
    object_name.Length = static_cast<USHORT>(units * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder,
                               how.security);
    IO_STATUS_BLOCK status{};
    handle = nullptr;
    return NtCreateFile(&handle, how.access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes,
                        &status, nullptr, how.attributes, how.share, how.disposition,
                        how.options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT |
                            (how.reparse == REPARSE_FOLLOWED ? 0 : FILE_OPEN_REPARSE_POINT),
                        nullptr, 0);
}

// The longest name NtCreateFile takes, in UTF-16 units.
constexpr std::size_t MOST_UNITS = 32767;

// Opens the entry `name` (WTF-8) of the open folder `folder` as `how` says.
// Returns the handle, or nullptr with `error` set: an errno value, or
// ERROR_SYMBOLIC_LINK for a reparse point that `how` refuses.
HANDLE open_entry(HANDLE folder, const char* name, const EntryOpen& how, int& error) {
    std::size_t units = 0;
    wchar_t* wide = wide_name(name, units, error);
    if (wide == nullptr) {
        return nullptr;
    }
    HANDLE handle = nullptr;
    const NTSTATUS opened = units <= MOST_UNITS ? open_in(folder, wide, units, how, handle) : -1;
    std::free(wide);
    if (opened < 0) {
        error = units <= MOST_UNITS ? errno_of_status(opened) : ENAMETOOLONG;
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (how.reparse == REPARSE_REFUSED &&
        (GetFileInformationByHandle(handle, &information) == 0 ||
         (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        error = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                    ? ERROR_SYMBOLIC_LINK
                    : errno_of(GetLastError());
        (void)CloseHandle(handle);
        return nullptr;
    }
    return handle;
}

// Opens the file at `name` (WTF-8), following reparse points as any name
// is followed, with `access`, `share` and `disposition` of CreateFileW, a
// folder too. Returns the handle, or nullptr with `error` set.
HANDLE open_path(const char* name, DWORD access, DWORD share, DWORD disposition, int& error) {
    wchar_t* path = system_path(name, error);
    if (path == nullptr) {
        return nullptr;
    }
    const HANDLE handle = CreateFileW(path, access, share, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD failure = GetLastError();
    std::free(path);
    if (handle == INVALID_HANDLE_VALUE) {
        error = errno_of(failure);
        return nullptr;
    }
    return handle;
}

// The attributes of the file at `name` (WTF-8), following reparse points;
// INVALID_FILE_ATTRIBUTES when there is none to be had.
DWORD attributes_at(const char* name) {
    int error = 0;
    wchar_t* path = system_path(name, error);
    const DWORD attributes = path != nullptr ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    std::free(path);
    return attributes;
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

// The modification time of the file information `information`.
FileTime modified_time(const BY_HANDLE_FILE_INFORMATION& information) {
    const std::uint64_t ticks = (std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                                information.ftLastWriteTime.dwLowDateTime;
    return FileTime{.seconds = static_cast<std::int64_t>(ticks / 10000000),
                    .nanoseconds = static_cast<std::int32_t>(ticks % 10000000 * 100)};
}

// The information and the kind of the open `handle`, closed then. A file
// that gives no information (Wine's devices) has the kind
// FILE_TYPE_UNKNOWN.
void information_closing(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information, DWORD& type) {
    type = GetFileType(handle);
    information = BY_HANDLE_FILE_INFORMATION{};
    if (type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) == 0) {
        type = FILE_TYPE_UNKNOWN;
    }
    (void)CloseHandle(handle);
}

// Opens `name` (WTF-8), following links, to read its information and kind
// (information_closing). Returns 0 or an errno value.
int information_of(const char* name, BY_HANDLE_FILE_INFORMATION& information, DWORD& type) {
    int error = 0;
    const HANDLE handle = open_path(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    OPEN_EXISTING, error);
    if (handle == nullptr) {
        return error;
    }
    information_closing(handle, information, type);
    return 0;
}

// Makes a stream of `handle`, opened just now for reading and, with
// `writing`, for writing, once its file is seen to be one to read (a
// regular file) or to write (a regular file or a device).
// Returns the stream, with `facts` filled in; or nullptr with `error` set
// and the handle closed: EISDIR for a folder, ERROR_NOT_REGULAR or
// ERROR_NOT_SEEKABLE for a file of the wrong kind.
std::FILE* checked_stream(HANDLE handle, bool writing, int& error, FileFacts& facts) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(handle, &information) != 0 &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = EISDIR;
        (void)CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = writing ? stream_of(handle, _O_RDWR | _O_BINARY, "r+b", error)
                                : stream_of(handle, _O_RDONLY | _O_BINARY, "rb", error);
    if (stream == nullptr) {
        return nullptr;
    }
    error = platform_file_facts(stream, facts);
    if (error == 0 && !facts.regular && !(writing && facts.device)) {
        // A pipe is the one kind of file here that cannot be positioned.
        error = writing ? ERROR_NOT_SEEKABLE : ERROR_NOT_REGULAR;
    }
    if (error != 0) {
        (void)std::fclose(stream);
        return nullptr;
    }
    return stream;
}

// How an entry of an open folder is opened to be read or written.
constexpr EntryOpen ENTRY_TO_READ{.access = GENERIC_READ,
                                  .disposition = FILE_OPEN,
                                  .options = FILE_NON_DIRECTORY_FILE,
                                  .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  .reparse = REPARSE_REFUSED,
                                  .attributes = FILE_ATTRIBUTE_NORMAL,
                                  .security = nullptr};
constexpr EntryOpen ENTRY_TO_WRITE{.access = GENERIC_READ | GENERIC_WRITE,
                                   .disposition = FILE_OPEN_IF,
                                   .options = FILE_NON_DIRECTORY_FILE,
                                   .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   .reparse = REPARSE_REFUSED,
                                   .attributes = FILE_ATTRIBUTE_NORMAL,
                                   .security = nullptr};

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

void platform_end_by_broken_pipe() {
    // Nor one to end the process by: the caller reports the failure.
}

int platform_descriptor_limit() {
    // Handles have no per-process limit that a run could reach, and the C
    // runtime's 512 streams hold two for each of the most jobs and more.
    return INT_MAX;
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

int platform_utf8_arguments(int& count, char**& arguments) {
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

std::FILE* platform_open_file(const char* name, const char* mode) {
    int error = 0;
    wchar_t* path = system_path(name, error);
    wchar_t wide_mode[8] = {};
    for (std::size_t i = 0; i + 1 < sizeof wide_mode / sizeof wide_mode[0] && mode[i] != 0; ++i) {
        wide_mode[i] = static_cast<wchar_t>(mode[i]);
    }
    std::FILE* stream = path != nullptr ? _wfopen(path, wide_mode) : nullptr;
    if (path == nullptr) {
        errno = error;
    }
    std::free(path);
    return stream;
}

std::FILE* platform_open_for_reading(const PlatformFolder* folder, const char* name, int& error,
                                     FileFacts& facts) {
    const HANDLE handle = folder != nullptr
                              ? open_entry(folder->handle, name, ENTRY_TO_READ, error)
                              : open_path(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          OPEN_EXISTING, error);
    return handle != nullptr ? checked_stream(handle, false, error, facts) : nullptr;
}

std::FILE* platform_open_for_writing(const char* name, int& error, FileFacts& facts) {
    const HANDLE handle = open_path(name, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, error);
    if (handle == nullptr) {
        // Windows refuses to open a folder for writing with "Access denied".
        const DWORD attributes = error == EACCES ? attributes_at(name) : INVALID_FILE_ATTRIBUTES;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = EISDIR;
        }
        return nullptr;
    }
    return checked_stream(handle, true, error, facts);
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
        facts.modified = modified_time(information);
        facts.links = information.nNumberOfLinks;
    }
    return 0;
}

int platform_name_facts(const PlatformFolder* folder, const char* name, FileFacts& facts) {
    constexpr EntryOpen look = existing_entry(0, FILE_NON_DIRECTORY_FILE, REPARSE_REFUSED);
    int error = 0;
    const HANDLE handle =
        folder != nullptr
            ? open_entry(folder->handle, name, look, error)
            : open_path(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        OPEN_EXISTING, error);
    if (handle == nullptr) {
        return error;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const DWORD type = GetFileType(handle);
    const bool disk = type == FILE_TYPE_DISK;
    if (disk && GetFileInformationByHandle(handle, &information) == 0) {
        error = errno_of(GetLastError());
    }
    (void)CloseHandle(handle);
    if (error != 0) {
        return error;
    }
    // As platform_file_facts tells them, for a file opened by this name.
    facts = FileFacts{};
    facts.regular = disk && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    facts.device = type == FILE_TYPE_CHAR;
    facts.size = facts.regular
                     ? static_cast<std::int64_t>((std::uint64_t{information.nFileSizeHigh} << 32) |
                                                 information.nFileSizeLow)
                     : -1;
    if (facts.regular) {
        facts.identity[0] = information.dwVolumeSerialNumber;
        facts.identity[1] =
            (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
        facts.modified = modified_time(information);
        facts.links = information.nNumberOfLinks;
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
    // Only a file on a disk has storage behind it: a device (the null
    // device, a console) or a pipe has none to reach, and Windows would
    // fail the call, or, for a pipe, wait until its reader has read all.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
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

// A folder that outputs are made in, open by a handle.
struct PlatformOutputFolder {
    HANDLE handle;
};

// A temporary: the handle of one made and not yet renamed or removed, or
// nullptr. Whoever takes the handle out (its holder, or for one of the
// record the interrupt handler's thread) owns it, so that no two ever act on
// one handle. A temporary is removed through its own handle, never by its
// name.
struct PlatformTemporary {
    std::atomic<HANDLE> handle;
};
static_assert(std::atomic<HANDLE>::is_always_lock_free);

namespace {

// The record of temporaries that an interrupt removes: one a job.
PlatformTemporary temporaries[TEMPORARY_SLOTS];

// Marks the file of `handle`, opened with DELETE access, to be removed once
// its last handle closes. Returns 0 or an errno value.
int remove_on_close(HANDLE handle) {
    FILE_DISPOSITION_INFORMATION disposition{};
    disposition.DoDeleteFile = TRUE;
    IO_STATUS_BLOCK status{};
    const NTSTATUS marked = NtSetInformationFile(handle, &status, &disposition, sizeof disposition,
                                                 FileDispositionInformation);
    return marked < 0 ? errno_of_status(marked) : 0;
}

// Removes every temporary in the record, from the interrupt handler's
// thread. Their handles stay open: the files go when the process ends,
// once the streams that write them are closed too.
void remove_live_temporaries() {
    for (PlatformTemporary& slot : temporaries) {
        const HANDLE handle = slot.handle.exchange(nullptr, std::memory_order_acq_rel);
        if (handle != nullptr) {
            (void)remove_on_close(handle);
        }
    }
}

// The interrupts seen, and whether later ones only note themselves too
// (platform_note_later_interrupts).
std::atomic<int> interrupts_seen{0};
std::atomic<bool> later_noted{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI note_interrupt(DWORD /*event*/) {
    // The first is noted; a later one removes the temporaries and goes on to
    // the default handler, which ends the process.
    if (interrupts_seen.fetch_add(1) == 0 || later_noted.load()) {
        return TRUE;
    }
    remove_live_temporaries();
    return FALSE;
}

// An output folder holding `handle`, or nullptr with `error` set (ENOMEM,
// the handle closed) when there is no memory.
PlatformOutputFolder* output_folder_holding(HANDLE handle, int& error) {
    auto* folder = static_cast<PlatformOutputFolder*>(std::malloc(sizeof(PlatformOutputFolder)));
    if (folder == nullptr) {
        (void)CloseHandle(handle);
        error = ENOMEM;
        return nullptr;
    }
    folder->handle = handle;
    return folder;
}

// True when the entry `name` (WTF-8) of the open folder `folder` is listed
// there as a reparse point. A handle opened on a reparse point as itself
// says so already; Wine, which opens through a symbolic link of its system
// whatever it is asked, says so only in the listing. The folder is opened anew for the look-up,
// since a handle keeps the first name it was asked to list.
bool listed_as_reparse_point(HANDLE folder, const char* name) {
    constexpr EntryOpen itself =
        existing_entry(FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, REPARSE_FOLLOWED);
    int error = 0;
    std::size_t units = 0;
    wchar_t* wide = wide_name(name, units, error);
    HANDLE listing = nullptr;
    if (wide == nullptr || units > MOST_UNITS || open_in(folder, L"", 0, itself, listing) < 0) {
        std::free(wide);
        return false;
    }
    UNICODE_STRING mask{};
    mask.Buffer = wide;
    mask.Length = static_cast<USHORT>(units * sizeof(wchar_t));
    mask.MaximumLength = mask.Length;
    alignas(
        LONGLONG) unsigned char entry[sizeof(FILE_DIRECTORY_INFORMATION) + 512 * sizeof(wchar_t)];
    IO_STATUS_BLOCK status{};
    const NTSTATUS listed =
        NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &status, entry, sizeof entry,
                             FileDirectoryInformation, TRUE, &mask, TRUE);
    (void)CloseHandle(listing);
    std::free(wide);
    return listed >= 0 &&
           (reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(entry)->FileAttributes &
            FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

void platform_note_interrupts() {
    (void)SetConsoleCtrlHandler(note_interrupt, TRUE);
}

bool platform_interrupted() {
    return interrupts_seen.load(std::memory_order_relaxed) > 0;
}

void platform_note_later_interrupts() {
    later_noted.store(true);
}

int platform_interrupts() {
    return interrupts_seen.load(std::memory_order_relaxed);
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

namespace {

// How the walk opens a folder of its own, and -u a file to look at.
constexpr EntryOpen SUBFOLDER =
    existing_entry(FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, REPARSE_REFUSED);
constexpr EntryOpen ENTRY_TO_LOOK_AT = existing_entry(0, 0, REPARSE_REFUSED);

}  // namespace

bool platform_lines_end_in_return() {
    return true;
}

PlatformFolder* platform_open_folder(const char* name, int& error) {
    // Opened as any name is, following links.
    const HANDLE handle =
        open_path(name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, error);
    return handle != nullptr ? folder_of(handle, error) : nullptr;
}

PlatformFolder* platform_open_subfolder(PlatformFolder* parent, const char* name, int& error) {
    const HANDLE handle = open_entry(parent->handle, name, SUBFOLDER, error);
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
        const std::size_t units = entry->FileNameLength / sizeof(wchar_t);
        if (3 * units + 1 > sizeof folder->name) {
            error = ENAMETOOLONG;
            return nullptr;
        }
        const char* name = folder->name;
        (void)to_wtf8(entry->FileName, units, folder->name);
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
    BY_HANDLE_FILE_INFORMATION information{};
    DWORD type = 0;
    const int error = information_of(name, information, type);
    if (error == 0) {
        kind = type != FILE_TYPE_DISK                                           ? ENTRY_OTHER
               : (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ENTRY_FOLDER
                                                                                : ENTRY_FILE;
    }
    return error;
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

int platform_modified_time(const PlatformFolder* folder, const char* name, FileTime& time) {
    BY_HANDLE_FILE_INFORMATION information{};
    DWORD type = 0;
    int error = 0;
    if (folder != nullptr) {
        // The entry of the walk's folder, looked up in its handle: a reparse
        // point there has no time of its own to give.
        const HANDLE handle = open_entry(folder->handle, name, ENTRY_TO_LOOK_AT, error);
        if (handle != nullptr) {
            information_closing(handle, information, type);
        }
    } else {
        error = information_of(name, information, type);
    }
    if (error == 0 && type != FILE_TYPE_DISK) {
        return EINVAL;
    }
    if (error == 0) {
        time = modified_time(information);
    }
    return error;
}

namespace {

// How an output folder is opened.
constexpr ACCESS_MASK OUTPUT_FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE;

// An output folder of the open `handle`, once it is seen to be a folder.
// Returns it, or nullptr with `error` set (ENOTDIR for another file) and
// the handle closed.
PlatformOutputFolder* checked_output_folder(HANDLE handle, int& error) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
                    ? ENOTDIR
                    : errno_of(GetLastError());
        (void)CloseHandle(handle);
        return nullptr;
    }
    return output_folder_holding(handle, error);
}

}  // namespace

PlatformOutputFolder* platform_open_output_folder(const char* path, bool make, int& error) {
    const char* name = path[0] != 0 ? path : ".";
    if (make) {
        wchar_t* wide = system_path(name, error);
        if (wide == nullptr) {
            return nullptr;
        }
        const bool made = CreateDirectoryW(wide, nullptr) != 0;
        const DWORD failure = GetLastError();
        std::free(wide);
        if (!made && failure != ERROR_ALREADY_EXISTS) {
            error = errno_of(failure);
            return nullptr;
        }
    }
    const HANDLE handle =
        open_path(name, OUTPUT_FOLDER_ACCESS | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, error);
    return handle != nullptr ? checked_output_folder(handle, error) : nullptr;
}

PlatformOutputFolder* platform_enter_output_folder(const PlatformOutputFolder* parent,
                                                   const char* name, bool make, int& error) {
    const EntryOpen entered{.access = OUTPUT_FOLDER_ACCESS,
                            .disposition = make ? ULONG{FILE_OPEN_IF} : ULONG{FILE_OPEN},
                            .options = FILE_DIRECTORY_FILE,
                            .share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            .reparse = REPARSE_REFUSED,
                            .attributes = FILE_ATTRIBUTE_NORMAL,
                            .security = nullptr};
    HANDLE handle = open_entry(parent->handle, name, entered, error);
    // A reparse point, met by the open or only listed (Wine), is no folder.
    if (handle != nullptr && listed_as_reparse_point(parent->handle, name)) {
        (void)CloseHandle(handle);
        handle = nullptr;
        error = ERROR_SYMBOLIC_LINK;
    }
    if (handle == nullptr) {
        error = error == ERROR_SYMBOLIC_LINK ? ENOTDIR : error;
        return nullptr;
    }
    return checked_output_folder(handle, error);
}

PlatformOutputFolder* platform_output_folder_of(const PlatformFolder* folder, int& error) {
    HANDLE copy = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), folder->handle, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
        error = errno_of(GetLastError());
        return nullptr;
    }
    return output_folder_holding(copy, error);
}

void platform_close_output_folder(PlatformOutputFolder* folder) {
    (void)CloseHandle(folder->handle);
    std::free(folder);
}

int platform_look_at_output(const PlatformOutputFolder* folder, const char* name,
                            OutputLook& look) {
    look = OutputLook{};
    EntryOpen how = ENTRY_TO_LOOK_AT;
    how.reparse = REPARSE_OPENED;
    int error = 0;
    HANDLE handle = open_entry(folder->handle, name, how, error);
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle != nullptr && GetFileInformationByHandle(handle, &information) != 0 &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        look.link = true;
        (void)CloseHandle(handle);
        how.reparse = REPARSE_FOLLOWED;
        handle = open_entry(folder->handle, name, how, error);
    }
    if (handle == nullptr) {
        // Nothing there, or a link that leads nowhere, is a missing output.
        // What is there but cannot be looked into is written in place, as a
        // device, and its open says what is wrong.
        look.kind = error == ENOENT ? OUTPUT_MISSING : OUTPUT_DEVICE;
        return 0;
    }
    DWORD type = 0;
    information_closing(handle, information, type);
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
                                        bool no_links, int& error, FileFacts& facts) {
    EntryOpen how = ENTRY_TO_READ;
    how.reparse = no_links ? REPARSE_REFUSED : REPARSE_FOLLOWED;
    const HANDLE handle = open_entry(folder->handle, name, how, error);
    return handle != nullptr ? checked_stream(handle, false, error, facts) : nullptr;
}

std::FILE* platform_open_output_at(const PlatformOutputFolder* folder, const char* name, int& error,
                                   FileFacts& facts) {
    EntryOpen how = ENTRY_TO_WRITE;
    how.reparse = REPARSE_FOLLOWED;
    const HANDLE handle = open_entry(folder->handle, name, how, error);
    return handle != nullptr ? checked_stream(handle, true, error, facts) : nullptr;
}

namespace {

// What a new output keeps of the old one it replaces, as Windows keeps it
// when a program saves over a file: its access list (DACL), its hidden,
// system and not-indexed attributes, and the time it was made.
struct KeptOfOld {
    PSECURITY_DESCRIPTOR security;  // from LocalAlloc; nullptr when nothing is kept
    PACL access;                    // inside `security`
    bool inherits;                  // the list takes entries from the folder's
    ULONG attributes;
    LARGE_INTEGER made;
};

// The attributes a new output takes from the old one.
constexpr DWORD KEPT_ATTRIBUTES =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// True when the access list `list` holds an entry inherited from its
// folder's. Wine's lists, made up from POSIX bits, hold none.
bool takes_inherited(const ACL* list) {
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (GetAce(const_cast<ACL*>(list), i, &entry) != 0 &&
            (static_cast<const ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) != 0) {
            return true;
        }
    }
    return false;
}

// Reads into `kept` what a new output keeps of the old file `name` in
// `folder`, following a link as the look at it did. Returns 0, or an errno
// value: an old output whose access list cannot be read is not replaced,
// since its new content would have to guess at who may read it.
int keep_of_old(const PlatformOutputFolder* folder, const char* name, KeptOfOld& kept) {
    constexpr EntryOpen old =
        existing_entry(READ_CONTROL, FILE_NON_DIRECTORY_FILE, REPARSE_FOLLOWED);
    int error = 0;
    const HANDLE handle = open_entry(folder->handle, name, old, error);
    if (handle == nullptr) {
        return error;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const DWORD failure =
        GetFileInformationByHandle(handle, &information) == 0
            ? GetLastError()
            : GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &kept.access, nullptr, &kept.security);
    (void)CloseHandle(handle);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (failure != ERROR_SUCCESS ||
        GetSecurityDescriptorControl(kept.security, &control, &revision) == 0) {
        (void)LocalFree(kept.security);
        kept = KeptOfOld{};
        return errno_of(failure != ERROR_SUCCESS ? failure : GetLastError());
    }
    kept.inherits = (control & SE_DACL_PROTECTED) == 0 && takes_inherited(kept.access);
    // The new file is made with the old one's list as it stands, entries
    // once inherited among them, taking none from the folder; one that
    // inherits is given the folder's entries again once made (keep_access).
    (void)SetSecurityDescriptorControl(kept.security, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    kept.attributes = information.dwFileAttributes & KEPT_ATTRIBUTES;
    kept.made.LowPart = information.ftCreationTime.dwLowDateTime;
    kept.made.HighPart = static_cast<LONG>(information.ftCreationTime.dwHighDateTime);
    return 0;
}

// True when the access lists `first` and `second` hold the same entries in
// the same order (a null list, which grants all, only equals another).
bool same_entries(const ACL* first, const ACL* second) {
    if (first == nullptr || second == nullptr) {
        return first == second;
    }
    if (first->AceCount != second->AceCount) {
        return false;
    }
    for (DWORD i = 0; i < first->AceCount; ++i) {
        void* one = nullptr;
        void* other = nullptr;
        if (GetAce(const_cast<ACL*>(first), i, &one) == 0 ||
            GetAce(const_cast<ACL*>(second), i, &other) == 0) {
            return false;
        }
        const WORD size = static_cast<const ACE_HEADER*>(one)->AceSize;
        if (size != static_cast<const ACE_HEADER*>(other)->AceSize ||
            std::memcmp(one, other, size) != 0) {
            return false;
        }
    }
    return true;
}

// Gives the new file of `handle`, made with the old output's access list
// taking nothing from its folder, the folder's inherited entries again
// where the old list took some, so that later changes to the folder's list
// reach it as they would have reached the old output; as long as that
// gives the very list the old output had, never a wider one (the folder's
// may have changed since). No other process can open the file meanwhile
// (it is shared with none). Returns 0, or an errno value when the file may
// be left more open than the old output.
int keep_access(HANDLE handle, const KeptOfOld& kept) {
    if (!kept.inherits ||
        SetSecurityInfo(handle, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, kept.access, nullptr) != ERROR_SUCCESS) {
        return 0;
    }
    PSECURITY_DESCRIPTOR security = nullptr;
    PACL access = nullptr;
    const bool same = GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &access, nullptr, &security) == ERROR_SUCCESS &&
                      same_entries(access, kept.access);
    (void)LocalFree(security);
    if (same) {
        return 0;
    }
    const DWORD failure = SetSecurityInfo(
        handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, kept.access, nullptr);
    return failure == ERROR_SUCCESS ? 0 : errno_of(failure);
}

// Gives the new file of `handle` the old output's attributes and the time
// it was made. Neither matters to who may read it: a file system that
// keeps no such thing (Wine keeps no time of making) leaves the file as it
// is, and that is no failure.
void keep_attributes(HANDLE handle, const KeptOfOld& kept) {
    FILE_BASIC_INFORMATION basic{};
    basic.CreationTime = kept.made;
    basic.FileAttributes = kept.attributes;
    IO_STATUS_BLOCK status{};
    (void)NtSetInformationFile(handle, &status, &basic, sizeof basic, FileBasicInformation);
}

// Makes the temporary for `name` in `folder`, with `security` (nullptr
// for the folder's), under a new name until one is free. Returns the
// status of the last NtCreateFile, with `handle` set on success.
NTSTATUS make_temporary_file(const PlatformOutputFolder* folder, const char* name,
                             PSECURITY_DESCRIPTOR security, HANDLE& handle, int& error) {
    constexpr auto name_taken = static_cast<NTSTATUS>(0xC0000035);
    // FILE_CREATE fails on anything there, a link included. Shared with no
    // other open, the file is the process's alone until it is renamed.
    const EntryOpen made{.access = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL |
                                   WRITE_DAC | FILE_WRITE_ATTRIBUTES,
                         .disposition = FILE_CREATE,
                         .options = FILE_NON_DIRECTORY_FILE,
                         .share = 0,
                         .reparse = REPARSE_OPENED,
                         .attributes = FILE_ATTRIBUTE_NORMAL,
                         .security = security};
    NTSTATUS status = name_taken;
    for (int tries = 0; status == name_taken && tries < 100; ++tries) {
        char temporary[TEMPORARY_NAME_MOST + 1];
        make_temporary_name(
            name, std::uint64_t{GetCurrentProcessId()} << 40U ^ GetTickCount64() << 10U, temporary);
        wchar_t wide[TEMPORARY_NAME_MOST + 1];
        const long units = to_wide(temporary, std::strlen(temporary), wide, false);
        if (units < 0) {
            error = EILSEQ;
            return name_taken;
        }
        status = open_in(folder->handle, wide, static_cast<std::size_t>(units), made, handle);
    }
    if (status < 0) {
        error = errno_of_status(status);
    }
    return status;
}

}  // namespace

std::FILE* platform_make_temporary(const PlatformOutputFolder* folder, const char* name,
                                   const OutputLook& old, PlatformTemporary* slot, int& error,
                                   FileFacts& facts) {
    KeptOfOld kept{};
    // An old output gone since it was looked at leaves nothing to keep.
    error = old.kind == OUTPUT_FILE ? keep_of_old(folder, name, kept) : 0;
    if (error != 0 && error != ENOENT) {
        return nullptr;
    }
    HANDLE handle = nullptr;
    const NTSTATUS made = make_temporary_file(folder, name, kept.security, handle, error);
    if (made >= 0 && kept.security != nullptr) {
        error = keep_access(handle, kept);
        keep_attributes(handle, kept);
    }
    (void)LocalFree(kept.security);
    if (made < 0) {
        return nullptr;
    }
    slot->handle.store(handle, std::memory_order_release);
    HANDLE copy = nullptr;
    if (error == 0 && DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0,
                                      FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        error = errno_of(GetLastError());
    }
    std::FILE* stream = error == 0 ? stream_of(copy, _O_RDWR | _O_BINARY, "r+b", error) : nullptr;
    if (stream != nullptr) {
        error = platform_file_facts(stream, facts);
        if (error != 0) {
            (void)std::fclose(stream);
            stream = nullptr;
        }
    }
    if (stream == nullptr) {
        platform_remove_temporary(slot);
    }
    return stream;
}

int platform_replace_with_temporary(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                                    const char* name) {
    const HANDLE handle = slot->handle.exchange(nullptr, std::memory_order_acq_rel);
    if (handle == nullptr) {
        // A second interrupt took the temporary, to remove it.
        return EINTR;
    }
    std::size_t units = 0;
    int error = 0;
    wchar_t* wide = wide_name(name, units, error);
    const std::size_t size = sizeof(FILE_RENAME_INFORMATION) + units * sizeof(wchar_t);
    auto* rename = wide != nullptr && units <= MOST_UNITS
                       ? static_cast<FILE_RENAME_INFORMATION*>(std::malloc(size))
                       : nullptr;
    if (rename != nullptr) {
        // Renamed through its own handle into the folder's: one step that
        // replaces whatever file or link is at `name`.
        rename->ReplaceIfExists = TRUE;
        rename->RootDirectory = folder->handle;
        rename->FileNameLength = static_cast<ULONG>(units * sizeof(wchar_t));
        std::memcpy(rename->FileName, wide, units * sizeof(wchar_t));
        IO_STATUS_BLOCK status{};
        const NTSTATUS renamed = NtSetInformationFile(
            handle, &status, rename, static_cast<ULONG>(size), FileRenameInformation);
        error = renamed < 0 ? errno_of_status(renamed) : 0;
    } else if (error == 0) {
        error = wide != nullptr ? ENAMETOOLONG : ENOMEM;
    }
    std::free(rename);
    std::free(wide);
    if (error != 0) {
        (void)remove_on_close(handle);
    }
    (void)CloseHandle(handle);
    return error;
}

// Every temporary has a name here: each is renamed over what stands at its
// output's name.
bool platform_new_outputs_unnamed(const PlatformOutputFolder* /*folder*/) {
    return false;
}

int platform_link_temporary(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                            const char* name) {
    return platform_replace_with_temporary(folder, slot, name);
}

int platform_temporary_takes_after(const PlatformOutputFolder* /*folder*/,
                                   PlatformTemporary* /*slot*/, const char* /*name*/,
                                   const OutputLook& /*old*/) {
    return 0;
}

PlatformTemporary* platform_recorded_temporary(int slot) {
    return &temporaries[slot];
}

PlatformTemporary* platform_new_temporary() {
    void* memory = std::malloc(sizeof(PlatformTemporary));
    return memory != nullptr ? new (memory) PlatformTemporary{} : nullptr;
}

void platform_free_temporary(PlatformTemporary* temporary) {
    if (temporary != nullptr) {
        temporary->~PlatformTemporary();
        std::free(temporary);
    }
}

void platform_remove_temporary(PlatformTemporary* slot) {
    const HANDLE handle = slot->handle.exchange(nullptr, std::memory_order_acq_rel);
    if (handle != nullptr) {
        (void)remove_on_close(handle);
        (void)CloseHandle(handle);
    }
}

int platform_sync_folder(const PlatformOutputFolder* /*folder*/) {
    return 0;
}
