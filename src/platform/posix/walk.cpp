#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "descriptors.h"
#include "platform/file_io.h"
#include "platform/walk.h"

// The helpers these sources share (descriptors.h).
using namespace posix;

namespace {

// Makes a folder of the open `descriptor`. Returns it, or nullptr with
// `error` set and the descriptor closed.
PlatformFolder* folder_of(int descriptor, int& error) {
    auto* opened = static_cast<PlatformFolder*>(std::malloc(sizeof(PlatformFolder)));
    if (opened == nullptr) {
        error = ENOMEM;
        close(descriptor);
        return nullptr;
    }
    opened->folder = fdopendir(descriptor);
    if (opened->folder == nullptr) {
        error = errno;
        close(descriptor);
        std::free(opened);
        return nullptr;
    }
    return opened;
}

}  // namespace

PlatformFolder* platform_open_folder(const char* name, int& error) {
    const int descriptor = open(name, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    return folder_of(descriptor, error);
}

PlatformFolder* platform_open_subfolder(PlatformFolder* parent, const char* name, int& error) {
    // An entry replaced by a link or a non-folder since it was read is refused; what it was is
    // told by a second look-up, a link gone by then counting as no folder.
    // A link in the entry's place is refused, whatever the entry was when it
    // was read; O_DIRECTORY refuses anything else that is no folder, before
    // a FIFO could block the open.
    const int descriptor = open_at(parent_of(parent), parent != nullptr, name,
                                   O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC, 0, error);
    if (descriptor < 0) {
        return nullptr;
    }
    return folder_of(descriptor, error);
}

const char* platform_read_folder(PlatformFolder* folder, EntryKind& kind, int& error) {
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(folder->folder);
        if (entry == nullptr) {
            error = errno;
            return nullptr;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems leave the kind to a look-up, which must not
            // follow a link either.
            struct stat status {};
            if (fstatat(dirfd(folder->folder), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                type = DT_UNKNOWN;
            } else if (S_ISREG(status.st_mode)) {
                type = DT_REG;
            } else if (S_ISDIR(status.st_mode)) {
                type = DT_DIR;
            }
        }
        kind = type == DT_REG ? ENTRY_FILE : type == DT_DIR ? ENTRY_FOLDER : ENTRY_OTHER;
        error = 0;
        return name;
    }
}

void platform_close_folder(PlatformFolder* folder) {
    (void)closedir(folder->folder);
    std::free(folder);
}

#ifdef __linux__
bool platform_folder_best_shared(const PlatformFolder* folder) {
    struct statfs system {};
    return fstatfs(dirfd(folder->folder), &system) == 0 &&
           static_cast<unsigned long>(system.f_type) == BTRFS_TYPE;
}
#else
bool platform_folder_best_shared(const PlatformFolder* /*folder*/) {
    return false;
}
#endif

int platform_file_kind(const char* name, EntryKind& kind) {
    struct stat status {};
    if (stat(name, &status) != 0) {
        return errno;
    }
    kind = S_ISREG(status.st_mode)   ? ENTRY_FILE
           : S_ISDIR(status.st_mode) ? ENTRY_FOLDER
                                     : ENTRY_OTHER;
    return 0;
}

bool platform_is_separator(char c) {
    return c == '/';
}

std::size_t platform_root_length(const char* name) {
    std::size_t length = 0;
    while (name[length] == '/') {
        ++length;
    }
    return length;
}

int platform_modified_time(const PlatformFolder* folder, const char* name, FileTime& time) {
    FileFacts facts{};
    const int error = platform_name_facts(folder, name, facts);
    if (error == 0) {
        time = facts.modified;
    }
    return error;
}
