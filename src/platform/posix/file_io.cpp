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

std::FILE* platform_open_for_reading(const PlatformFolder* folder, const char* name, int& error,
                                     FileFacts& facts) {
    return open_reading(parent_of(folder), folder != nullptr, name, error, facts);
}

std::FILE* platform_open_for_writing(const char* name, int& error, FileFacts& facts) {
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

bool platform_seek(std::FILE* stream, std::int64_t offset, int whence) {
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t platform_tell(std::FILE* stream) {
    return static_cast<std::int64_t>(ftello(stream));
}

int platform_write(std::FILE* stream, const unsigned char* bytes, std::size_t count) {
    // Flushed first so that the stream holds nothing of its own for the file and reads what was
    // written from the file itself: it has no write of its own to split a window across.
    if (std::fflush(stream) != 0) {
        return errno != 0 ? errno : EIO;
    }
    const int descriptor = fileno(stream);
    while (count > 0) {
        const ssize_t put = write(descriptor, bytes, count);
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

std::int64_t platform_written_end(std::FILE* stream) {
    return static_cast<std::int64_t>(lseek(fileno(stream), 0, SEEK_CUR));
}

int platform_truncate(std::FILE* stream, std::int64_t length) {
    return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0 ? 0 : errno;
}

void platform_reserve(std::FILE* stream, std::int64_t offset, std::int64_t count) {
    reserve_room(fileno(stream), static_cast<off_t>(offset), static_cast<off_t>(count));
}

int platform_sync(std::FILE* stream) {
    // A file with no storage behind it, such as the null device, cannot be
    // synchronized (EINVAL): none of its bytes are to reach a disk.
    return fsync(fileno(stream)) == 0 || errno == EINVAL ? 0 : errno;
}
