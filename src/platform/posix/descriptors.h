// What the POSIX sources of the platform layer share: a file's status as
// the facts a channel keeps of it, and opens
// relative to a folder's descriptor that never pass a link where none is to
// be followed.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include "platform/file_io.h"

// An open folder of the walk, read through the C library.
struct PlatformFolder {
    DIR* folder;
};

namespace posix {

// A time of a file's status, as a FileTime.
FileTime time_of(const timespec& time);

// The time of `status`'s last modification.
FileTime modified_time(const struct stat& status);

// The facts of a file of status `status`.
FileFacts facts_of(const struct stat& status);

#ifdef __linux__
// The kinds of file system (statfs's f_type) that some choices depend on.
inline constexpr unsigned long EXT4_TYPE = 0xEF53;  // ext2, ext3 and ext4 alike
inline constexpr unsigned long TMPFS_TYPE = 0x01021994;
inline constexpr unsigned long BTRFS_TYPE = 0x9123683E;
inline constexpr unsigned long XFS_TYPE = 0x58465342;
#endif

// Takes the status of the freshly opened `descriptor`. Returns true; or
// false, with the descriptor closed and `error` set.
bool status_of(int descriptor, struct stat& status, int& error);

// Opens `name` with `flags` (and `mode` when it creates) in the folder of
// descriptor `parent` (AT_FDCWD for the current one), with `no_links` never
// through a link. Returns the descriptor; or -1 with `error` set,
// ERROR_SYMBOLIC_LINK for a link refused.
int open_at(int parent, bool no_links, const char* name, int flags, mode_t mode, int& error);

// The descriptor a name in `folder` is opened relative to: the folder's,
// or with none the current folder's, the name being opened as it is.
int parent_of(const PlatformFolder* folder);

// As platform_open_for_reading, for `name` in the folder of descriptor
// `parent`, refusing links with `no_links`.
PlatformFile open_reading(int parent, bool no_links, const char* name, int& error,
                          FileFacts& facts);

// As platform_open_for_writing, for `name` in the folder of descriptor
// `parent`; `create` is O_CREAT to make a missing file, or 0.
PlatformFile open_writing(int parent, const char* name, int create, int& error, FileFacts& facts);

}  // namespace posix
