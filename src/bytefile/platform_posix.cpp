/*
 * Carries out the platform services with POSIX calls, mostly on the descriptor beneath a stdio
 * stream. The kind of a file is judged with fstat once it is open, so the answer concerns the file
 * actually held, whatever its name refers to by then; platform_open_error has no open file and
 * must look up the name. Where a descriptor is closed after a failed call, errno is saved first,
 * since close may overwrite it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform.h"

int platform_open_standard_streams(const char*& device) {
    device = "/dev/null";
    // Ascending order matters: with 0 and 2 closed, the first open yields 0, 1 is skipped, and the
    // next open yields 2.
    for (int number = 0; number <= 2; ++number) {
        // F_GETFD only queries the descriptor; EBADF is the one failure that means it is closed.
        if (fcntl(number, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is the one taken: `number`, since those
        // below it are open by now.
        const int opened = open(device, O_RDWR | O_NOCTTY);
        if (opened < 0) {
            return errno;
        }
        if (opened != number) {
            close(opened);
            return EBADF;
        }
    }
    return 0;
}

void platform_report_file_size_limit() {
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

std::FILE* platform_open_for_reading(const char* name, int& error) {
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting; the
    // descriptor is checked to be a regular file before the flag is cleared.
    const int descriptor = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        error = errno;
        close(descriptor);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : ERROR_NOT_REGULAR;
        close(descriptor);
        return nullptr;
    }
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = errno;
        close(descriptor);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE* stream = fdopen(descriptor, "rb");
    if (stream == nullptr) {
        error = errno;
        close(descriptor);
    }
    return stream;
}

int platform_open_error(const char* name, int error) {
    // Opening a socket fails with "No such device or address".
    struct stat status {};
    // If the look-up itself fails, as for a missing name, the caller's error stands.
    if (stat(name, &status) == 0 && (S_ISSOCK(status.st_mode) || S_ISFIFO(status.st_mode))) {
        return ERROR_NOT_SEEKABLE;
    }
    return error;
}

int platform_output_error(std::FILE* stream) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return errno;
    }
    const bool seekable =
        S_ISREG(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
    return seekable ? 0 : ERROR_NOT_SEEKABLE;
}

bool platform_seek(std::FILE* stream, std::int64_t offset, int whence) {
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t platform_tell(std::FILE* stream) {
    return static_cast<std::int64_t>(ftello(stream));
}

int platform_truncate(std::FILE* stream, std::int64_t length) {
    const int descriptor = fileno(stream);
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return errno;
    }
    // Only ever shortens: ftruncate would pad a 40-byte file with zeros to reach a length of 100,
    // so that file is left at 40.
    if (!S_ISREG(status.st_mode) || status.st_size <= length) {
        return 0;
    }
    return ftruncate(descriptor, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

bool platform_same_file(std::FILE* first, std::FILE* second) {
    struct stat one {};
    struct stat other {};
    if (fstat(fileno(first), &one) != 0 || fstat(fileno(second), &other) != 0) {
        return false;
    }
    // Inode numbers are unique only within one device, so both must match.
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}
