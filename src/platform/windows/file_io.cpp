#include "platform/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "handles.h"
#include "platform/file_error.h"

// The helpers these sources share (handles.h).
using namespace windows;

namespace {

// The attributes of the file at `name` (WTF-8), following reparse points;
// INVALID_FILE_ATTRIBUTES when there is none to be had.
DWORD attributes_at(const char* name) {
    int error = 0;
    wchar_t* path = system_path(name, error);
    const DWORD attributes = path != nullptr ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    std::free(path);
    return attributes;
}

// Fills the identity, modification time and count of names of `facts` from
// `information`, the system's record of a regular file on a volume.
void take_identity(const BY_HANDLE_FILE_INFORMATION& information, FileFacts& facts) {
    facts.identity[0] = information.dwVolumeSerialNumber;
    facts.identity[1] =
        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    facts.modified = modified_time(information);
    facts.links = information.nNumberOfLinks;
}

}  // namespace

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

PlatformFile platform_open_for_reading(const PlatformFolder* folder, const char* name, int& error,
                                       FileFacts& facts) {
    const HANDLE handle = folder != nullptr
                              ? open_entry(folder->handle, name, ENTRY_TO_READ, error)
                              : open_path(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          OPEN_EXISTING, error);
    return handle != nullptr ? checked_file(handle, false, error, facts) : PlatformFile{};
}

PlatformFile platform_open_for_writing(const char* name, int& error, FileFacts& facts) {
    const HANDLE handle = open_path(name, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, error);
    if (handle == nullptr) {
        // Windows refuses to open a folder for writing with "Access denied".
        const DWORD attributes = error == EACCES ? attributes_at(name) : INVALID_FILE_ATTRIBUTES;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = EISDIR;
        }
        return PlatformFile{};
    }
    return checked_file(handle, true, error, facts);
}

int platform_file_facts(std::FILE* stream, FileFacts& facts) {
    return descriptor_facts(_fileno(stream), facts);
}

namespace windows {

int descriptor_facts(int descriptor, FileFacts& facts) {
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
        take_identity(information, facts);
    }
    return 0;
}

}  // namespace windows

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
        take_identity(information, facts);
    }
    return 0;
}

bool platform_seek(PlatformFile file, std::int64_t offset, int whence) {
    return _lseeki64(file.descriptor, offset, whence) >= 0;
}

std::int64_t platform_tell(PlatformFile file) {
    return _lseeki64(file.descriptor, 0, SEEK_CUR);
}

std::size_t platform_read(PlatformFile file, unsigned char* bytes, std::size_t count, int& error) {
    error = 0;
    std::size_t done = 0;
    while (done < count) {
        // _read takes an unsigned int; a window is far smaller. A pipe whose
        // writer has gone reads as its end.
        constexpr std::size_t most = 1U << 30;
        const std::size_t wanted = count - done < most ? count - done : most;
        const int got = _read(file.descriptor, bytes + done, static_cast<unsigned>(wanted));
        if (got < 0) {
            error = errno != 0 ? errno : EIO;
            break;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

int platform_write(PlatformFile file, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        // _write takes an unsigned int; a window is far smaller.
        constexpr std::size_t most = 1U << 30;
        const int put =
            _write(file.descriptor, bytes, static_cast<unsigned>(count < most ? count : most));
        if (put <= 0) {
            // The C runtime gives a pipe whose reader has gone as an invalid
            // argument: a pipe refuses bytes it was given only then.
            const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.descriptor));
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

void platform_reserve(PlatformFile /*file*/, std::int64_t /*offset*/, std::int64_t /*count*/) {
    // Nothing is reserved on Windows: its one call for it (an allocation
    // size set on the handle) was never measured to gain anything.
}

int platform_truncate(PlatformFile file, std::int64_t length) {
    return _chsize_s(file.descriptor, length);
}

int platform_sync(PlatformFile file) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.descriptor));
    // Only a file on a disk has storage behind it: a device (the null
    // device, a console) or a pipe has none to reach, and Windows would
    // fail the call, or, for a pipe, wait until its reader has read all.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return 0;
    }
    return FlushFileBuffers(handle) != 0 ? 0 : EIO;
}

int platform_close(PlatformFile file) {
    return _close(file.descriptor) == 0 ? 0 : errno;
}
