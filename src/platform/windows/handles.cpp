/*
 * Turns WTF-8 names into the UTF-16 the system takes and back, and opens files by them, either
 * along a full path (open_path) or inside a folder's handle (open_entry). Both ways first pass the
 * name through wide_name, and both report failure as a null handle with an errno-like value in
 * `error`. An opened handle then goes to checked_file, which turns it into a C runtime descriptor,
 * or to information_closing, which reads its facts and closes it. No state is shared between
 * calls; buffers from malloc belong to whoever receives them.
 */
#include "handles.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/file_error.h"
#include "platform/file_io.h"

namespace windows {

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
    // 0xC0 and 0xC1 are left out because they could only start an overlong form of a value below
    // 0x80. The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC.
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
    // Compared by subtraction, which cannot wrap because the caller keeps `at` below `length`.
    if (size > length - at) {
        return 0;
    }
    for (std::size_t i = 1; i < size; ++i) {
        if ((bytes[at + i] & 0xC0U) != 0x80) {
            return 0;
        }
        code = code << 6U | (bytes[at + i] & 0x3FU);
    }
    // `least` turns away overlong forms, such as E0 80 80 for zero. Surrogates (0xD800 to 0xDFFF)
    // are let through on purpose, since WTF-8 needs them.
    return code >= least && code <= 0x10FFFF ? size : 0;
}

// True when `text` starts with the `count` units of `start`.
bool starts_with(const wchar_t* text, const wchar_t* start, std::size_t count) {
    return std::wcsncmp(text, start, count) == 0;
}

}  // namespace

// One unit per input byte is always room enough: four bytes give two units, shorter characters
// one, and a replaced byte one.
long to_wide(const char* text, std::size_t length, wchar_t* wide, bool replace) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    long units = 0;
    for (std::size_t at = 0; at < length;) {
        std::uint32_t code = 0;
        std::size_t size = decode(bytes, at, length, code);
        if (size == 0 && !replace) {
            return -1;
        }
        // Only one byte is skipped, so decoding resumes at the very next one: E2 82 41 becomes
        // U+FFFD, U+FFFD, "A".
        if (size == 0) {
            code = 0xFFFD;
            size = 1;
        }
        if (code >= 0x10000) {
            // A value past 0xFFFF is split into two halves of ten bits: 0x1F600 less 0x10000 is
            // 0xF600, which gives 0xD83D and 0xDE00.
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

wchar_t* wide_name(const char* name, std::size_t& units, int& error) {
    const std::size_t length = std::strlen(name);
    auto* wide = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (wide == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    // Without replacement a malformed name fails here, rather than being changed into the name of
    // some other file.
    const long converted = to_wide(name, length, wide, false);
    if (converted < 0) {
        std::free(wide);
        error = EILSEQ;
        return nullptr;
    }
    units = static_cast<std::size_t>(converted);
    return wide;
}

std::size_t to_wtf8(const wchar_t* wide, std::size_t count, char* text) {
    auto* out = reinterpret_cast<unsigned char*>(text);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t code = wide[i];
        // The bound on `i + 1` comes before the read of the next unit, so a high surrogate at the
        // very end is not paired with anything beyond `count`.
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
            // A lone surrogate takes this branch too: 0xD800 becomes ED A0 80, which decode
            // accepts again.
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

// Callers give ENOENT a meaning of its own: platform_look_at_output takes it for a missing output,
// and platform_make_temporary goes on without an old file to copy from. Moving an error into or
// out of that group changes what they do.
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

int errno_of_status(NTSTATUS status) {
    constexpr auto is_a_folder = static_cast<NTSTATUS>(0xC00000BA);
    constexpr auto not_a_folder = static_cast<NTSTATUS>(0xC0000103);
    // The folder status is tested before the general conversion, which would make it access denied
    // and so lose EISDIR.
    return status == is_a_folder    ? EISDIR
           : status == not_a_folder ? ENOTDIR
                                    : errno_of(RtlNtStatusToDosError(status));
}

wchar_t* system_path(const char* name, int& error) {
    std::size_t units = 0;
    wchar_t* wide = wide_name(name, units, error);
    if (wide == nullptr) {
        return nullptr;
    }
    // A name already in the "\\?\" form must skip GetFullPathNameW, whose clean-up would alter a
    // name meant to be taken literally.
    if (units == 0 || starts_with(wide, L"\\\\?\\", 4)) {
        if (units == 0) {
            std::free(wide);
            error = ENOENT;
            return nullptr;
        }
        return wide;
    }
    // With no buffer the call returns the size needed, counting the NUL; with a large enough one
    // it returns the length without it. Success is therefore a length above zero and below
    // `needed`; a larger result means the path grew between the two calls.
    const DWORD needed = GetFullPathNameW(wide, 0, nullptr, nullptr);
    auto* full =
        needed > 0 ? static_cast<wchar_t*>(std::malloc(needed * sizeof(wchar_t))) : nullptr;
    const DWORD length = full != nullptr ? GetFullPathNameW(wide, needed, full, nullptr) : 0;
    // Read before the call to free, which may change the last error.
    const DWORD failure = GetLastError();
    std::free(wide);
    if (length == 0 || length >= needed) {
        std::free(full);
        error = full == nullptr && needed > 0 ? ENOMEM : errno_of(failure);
        return nullptr;
    }
    // Tested before the share check below, because device names such as "\\.\NUL" start with two
    // separators as well.
    if (starts_with(full, L"\\\\.\\", 4) || starts_with(full, L"\\\\?\\", 4)) {
        return full;
    }
    // A share keeps one of its two leading separators after the prefix.
    const bool share = starts_with(full, L"\\\\", 2);
    // "C:\a" becomes "\\?\C:\a", and "\\server\share\a" becomes "\\?\UNC\server\share\a".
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
    // The extra unit copied is the NUL that ends `full`.
    std::memcpy(path + prefix_length, full + skipped, (length - skipped + 1) * sizeof(wchar_t));
    std::free(full);
    return path;
}

NTSTATUS open_in(HANDLE folder, const wchar_t* name, std::size_t units, const EntryOpen& how,
                 HANDLE& handle) {
    UNICODE_STRING object_name{};
    object_name.Buffer = const_cast<wchar_t*>(name);
    // The length is in bytes and held in 16 bits, so callers must keep `units` within MOST_UNITS:
    // 32767 units are 65534 bytes, while 32768 would wrap to zero.
    object_name.Length = static_cast<USHORT>(units * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes{};
    // With `folder` as the root, the name is looked up from that handle; an empty name opens the
    // folder itself anew.
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder,
                               how.security);
    IO_STATUS_BLOCK status{};
    handle = nullptr;
    // SYNCHRONIZE is required by the synchronous option, and FILE_READ_ATTRIBUTES lets the handle
    // be queried later. Both REPARSE_OPENED and REPARSE_REFUSED open the reparse point itself,
    // since open_entry must see it in order to refuse it.
    return NtCreateFile(&handle, how.access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes,
                        &status, nullptr, how.attributes, how.share, how.disposition,
                        how.options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT |
                            (how.reparse == REPARSE_FOLLOWED ? 0 : FILE_OPEN_REPARSE_POINT),
                        nullptr, 0);
}

HANDLE open_entry(HANDLE folder, const char* name, const EntryOpen& how, int& error) {
    std::size_t units = 0;
    wchar_t* wide = wide_name(name, units, error);
    if (wide == nullptr) {
        return nullptr;
    }
    HANDLE handle = nullptr;
    // A name that is too long gets -1, a negative status, so that it joins the failure path; the
    // length is tested again there to choose ENAMETOOLONG.
    const NTSTATUS opened = units <= MOST_UNITS ? open_in(folder, wide, units, how, handle) : -1;
    std::free(wide);
    if (opened < 0) {
        error = units <= MOST_UNITS ? errno_of_status(opened) : ENAMETOOLONG;
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    // The check is made on the opened handle, so the entry cannot be exchanged between check and
    // use. If the query fails, the zeroed attributes show no reparse point and the last error is
    // reported instead.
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

HANDLE open_path(const char* name, DWORD access, DWORD share, DWORD disposition, int& error) {
    wchar_t* path = system_path(name, error);
    if (path == nullptr) {
        return nullptr;
    }
    // FILE_FLAG_BACKUP_SEMANTICS is what allows CreateFileW to open a folder. Its failure value is
    // INVALID_HANDLE_VALUE, turned below into the null that callers test for.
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

PlatformFile file_of(HANDLE handle, int flags, int& error) {
    // With no _O_TEXT the descriptor is in binary mode: no line end is rewritten, no ^Z ends it.
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags);
    // The runtime takes the handle over only on success, so a failed call leaves it to be closed
    // here.
    if (descriptor < 0) {
        error = errno;
        (void)CloseHandle(handle);
        return PlatformFile{};
    }
    return PlatformFile{.descriptor = descriptor};
}

FileTime modified_time(const BY_HANDLE_FILE_INFORMATION& information) {
    // FILETIME counts steps of 100 nanoseconds from 1601, and the seconds keep that start. For
    // 15000000 ticks the result is 1 second and 500000000 nanoseconds.
    const std::uint64_t ticks = (std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                                information.ftLastWriteTime.dwLowDateTime;
    return FileTime{.seconds = static_cast<std::int64_t>(ticks / 10000000),
                    .nanoseconds = static_cast<std::int32_t>(ticks % 10000000 * 100)};
}

void information_closing(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information, DWORD& type) {
    type = GetFileType(handle);
    // Cleared first, so that a pipe or device, which is not queried, leaves zeros rather than old
    // values.
    information = BY_HANDLE_FILE_INFORMATION{};
    if (type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) == 0) {
        type = FILE_TYPE_UNKNOWN;
    }
    (void)CloseHandle(handle);
}

int information_of(const char* name, BY_HANDLE_FILE_INFORMATION& information, DWORD& type) {
    int error = 0;
    // Access 0 asks for no right to the content, so a file whose data may not be read can still be
    // looked at.
    const HANDLE handle = open_path(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    OPEN_EXISTING, error);
    if (handle == nullptr) {
        return error;
    }
    information_closing(handle, information, type);
    return 0;
}

PlatformFile checked_file(HANDLE handle, bool writing, int& error, FileFacts& facts) {
    BY_HANDLE_FILE_INFORMATION information{};
    // Folders are turned away while the plain handle is still owned here, before a descriptor is
    // made.
    if (GetFileType(handle) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(handle, &information) != 0 &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = EISDIR;
        (void)CloseHandle(handle);
        return PlatformFile{};
    }
    // From here the descriptor owns the handle, so later failures must use _close and not
    // CloseHandle as well.
    const PlatformFile file = file_of(handle, writing ? _O_RDWR : _O_RDONLY, error);
    if (!platform_is_open(file)) {
        return file;
    }
    error = descriptor_facts(file.descriptor, facts);
    // A regular file passes either way, and a device passes only for writing. A pipe gives
    // ERROR_NOT_SEEKABLE when writing and ERROR_NOT_REGULAR when reading.
    if (error == 0 && !facts.regular && !(writing && facts.device)) {
        // A pipe is the one kind of file here that cannot be positioned.
        error = writing ? ERROR_NOT_SEEKABLE : ERROR_NOT_REGULAR;
    }
    if (error != 0) {
        (void)_close(file.descriptor);
        return PlatformFile{};
    }
    return file;
}

}  // namespace windows
