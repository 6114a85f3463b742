#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "descriptors.h"
#include "platform/file_io.h"

// The helpers these sources share (descriptors.h).
using namespace posix;

std::FILE* platform_open_file(const char* name, const char* mode) {
    return std::fopen(name, mode);
}

namespace {

#ifdef __linux__

// Asks the file system for the blocks of `count` bytes from `offset` on, keeping the file's
// size, so that the writes that follow find them allocated in one piece. Fails, unseen, where
// the file system cannot; a file in memory (tmpfs) is left alone.
void reserve_room(int descriptor, off_t offset, off_t count) {
    // On tmpfs there are no blocks to lay out: reserving clears every page before the writes
    // fill it, which is slower.
    struct statfs system {};
    if (fstatfs(descriptor, &system) == 0 &&
        static_cast<unsigned long>(system.f_type) == TMPFS_TYPE) {
        return;
    }
    (void)fallocate(descriptor, FALLOC_FL_KEEP_SIZE, offset, count);
}
#else
// Reserving without changing the size takes more than one call on other
// systems (posix_fallocate extends the file): they reserve nothing.
void reserve_room(int /*descriptor*/, off_t /*offset*/, off_t /*count*/) {}
#endif

}  // namespace

PlatformFile platform_open_for_reading(const PlatformFolder* folder, const char* name, int& error,
                                       FileFacts& facts) {
    return open_reading(parent_of(folder), folder != nullptr, name, error, facts);
}

PlatformFile platform_open_for_writing(const char* name, int& error, FileFacts& facts) {
    return open_writing(AT_FDCWD, name, O_CREAT, error, facts);
}

int platform_file_facts(std::FILE* stream, FileFacts& facts) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return errno;
    }
    facts = facts_of(status);
    return 0;
}

int platform_name_facts(const PlatformFolder* folder, const char* name, FileFacts& facts) {
    struct stat status {};
    if (fstatat(parent_of(folder), name, &status, folder != nullptr ? AT_SYMLINK_NOFOLLOW : 0) !=
        0) {
        return errno;
    }
    facts = facts_of(status);
    return 0;
}

bool platform_seek(PlatformFile file, std::int64_t offset, int whence) {
    return lseek(file.descriptor, static_cast<off_t>(offset), whence) >= 0;
}

std::int64_t platform_tell(PlatformFile file) {
    return static_cast<std::int64_t>(lseek(file.descriptor, 0, SEEK_CUR));
}

std::size_t platform_read(PlatformFile file, unsigned char* bytes, std::size_t count, int& error) {
    error = 0;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = read(file.descriptor, bytes + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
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
        const ssize_t put = write(file.descriptor, bytes, count);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A regular file or a device puts 0 bytes of a write only when it
            // cannot put any.
            return put < 0 && errno != 0 ? errno : EIO;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return 0;
}

int platform_truncate(PlatformFile file, std::int64_t length) {
    return ftruncate(file.descriptor, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

void platform_reserve(PlatformFile file, std::int64_t offset, std::int64_t count) {
    reserve_room(file.descriptor, static_cast<off_t>(offset), static_cast<off_t>(count));
}

int platform_sync(PlatformFile file) {
    // A file with no storage behind it, such as the null device, cannot be
    // synchronized (EINVAL): none of its bytes are to reach a disk.
    return fsync(file.descriptor) == 0 || errno == EINVAL ? 0 : errno;
}

int platform_close(PlatformFile file) {
    // Linux frees the descriptor even when close fails, EINTR included: a
    // second close could close a descriptor another thread has just opened.
    return close(file.descriptor) == 0 ? 0 : errno;
}
