#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>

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

std::FILE* platform_open_for_reading(const char* name, int& error) {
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
    struct _stat64 status {};
    if (_fstat64(_fileno(stream), &status) != 0 || (status.st_mode & _S_IFREG) == 0) {
        error = ERROR_NOT_REGULAR;
        (void)std::fclose(stream);
        return nullptr;
    }
    return stream;
}

int platform_open_error(const char* name, int error) {
    // Windows refuses to open a folder as a file with "Permission denied".
    return regular_file_error(name) == EISDIR ? EISDIR : error;
}

int platform_output_error(std::FILE* stream) {
    // A pipe is the one kind of file here that cannot be positioned.
    struct _stat64 status {};
    if (_fstat64(_fileno(stream), &status) != 0) {
        return errno;
    }
    return (status.st_mode & (_S_IFREG | _S_IFCHR)) != 0 ? 0 : ERROR_NOT_SEEKABLE;
}

bool platform_seek(std::FILE* stream, std::int64_t offset, int whence) {
    return _fseeki64(stream, offset, whence) == 0;
}

std::int64_t platform_tell(std::FILE* stream) {
    return _ftelli64(stream);
}

int platform_truncate(std::FILE* stream, std::int64_t length) {
    const int descriptor = _fileno(stream);
    struct _stat64 status {};
    if (_fstat64(descriptor, &status) != 0) {
        return errno;
    }
    if ((status.st_mode & _S_IFREG) == 0 || status.st_size <= length) {
        return 0;
    }
    return _chsize_s(descriptor, length);
}

bool platform_same_file(std::FILE* first, std::FILE* second) {
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION other{};
    const auto handle = [](std::FILE* stream) {
        return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    };
    if (GetFileInformationByHandle(handle(first), &one) == 0 ||
        GetFileInformationByHandle(handle(second), &other) == 0) {
        return false;
    }
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}
