#include "descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_error.h"
#include "platform/file_io.h"

namespace posix {

FileTime time_of(const timespec& time) {
    return FileTime{.seconds = static_cast<std::int64_t>(time.tv_sec),
                    .nanoseconds = static_cast<std::int32_t>(time.tv_nsec)};
}

FileTime modified_time(const struct stat& status) {
    return time_of(status.st_mtim);
}

FileFacts facts_of(const struct stat& status) {
    FileFacts facts{};
    facts.regular = S_ISREG(status.st_mode);
    facts.device = S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
    facts.size = facts.regular ? static_cast<std::int64_t>(status.st_size) : -1;
    facts.identity[0] = static_cast<std::uint64_t>(status.st_dev);
    facts.identity[1] = static_cast<std::uint64_t>(status.st_ino);
    facts.modified = modified_time(status);
    facts.changed = time_of(status.st_ctim);
    facts.links = static_cast<std::uint64_t>(status.st_nlink);
    return facts;
}

bool status_of(int descriptor, struct stat& status, int& error) {
    if (fstat(descriptor, &status) != 0) {
        error = errno;
        close(descriptor);
        return false;
    }
    return true;
}

int open_at(int parent, bool no_links, const char* name, int flags, mode_t mode, int& error) {
    const int descriptor = openat(parent, name, flags | (no_links ? O_NOFOLLOW : 0), mode);
    error = descriptor < 0 ? errno : 0;
    if (no_links && descriptor < 0 && (error == ELOOP || error == ENOTDIR)) {
        // O_NOFOLLOW, and with O_DIRECTORY the folder test, say what the
        // entry is not; the look-up says that it is a link.
        struct stat status {};
        if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            error = ERROR_SYMBOLIC_LINK;
        }
    }
    return descriptor;
}

int parent_of(const PlatformFolder* folder) {
    return folder != nullptr ? dirfd(folder->folder) : AT_FDCWD;
}

PlatformFile open_reading(int parent, bool no_links, const char* name, int& error,
                          FileFacts& facts) {
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting; the
    // descriptor is checked to be a regular file before the flag is cleared.
    const int descriptor =
        open_at(parent, no_links, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, error);
    if (descriptor < 0) {
        return PlatformFile{};
    }
    struct stat status {};
    if (!status_of(descriptor, status, error)) {
        return PlatformFile{};
    }
    if (!S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : ERROR_NOT_REGULAR;
        close(descriptor);
        return PlatformFile{};
    }
    // O_NONBLOCK stays set: it changes nothing for a regular file, whose
    // reads wait for the disk whatever the flag (Linux leaves it to pipes,
    // FIFOs, sockets and devices), and clearing it cost a system call a file.
    facts = facts_of(status);
    return PlatformFile{.descriptor = descriptor};
}

PlatformFile open_writing(int parent, const char* name, int create, int& error, FileFacts& facts) {
    // Opening for reading and writing does not wait for a reader of a FIFO,
    // which is refused below before anything is written.
    const int descriptor =
        open_at(parent, false, name, O_RDWR | create | O_NOCTTY | O_CLOEXEC, 0666, error);
    if (descriptor < 0) {
        // Opening a socket fails with "No such device or address".
        struct stat status {};
        if (fstatat(parent, name, &status, 0) == 0 &&
            (S_ISSOCK(status.st_mode) || S_ISFIFO(status.st_mode))) {
            error = ERROR_NOT_SEEKABLE;
        }
        return PlatformFile{};
    }
    struct stat status {};
    if (!status_of(descriptor, status, error)) {
        return PlatformFile{};
    }
    facts = facts_of(status);
    if (!facts.regular && !facts.device) {
        error = ERROR_NOT_SEEKABLE;
        close(descriptor);
        return PlatformFile{};
    }
    return PlatformFile{.descriptor = descriptor};
}

}  // namespace posix
