// Files opened, looked at, positioned, read, written, cut, reserved, put on
// stable storage and closed, by name or as a folder's entry, with the facts a
// channel keeps of each. A byte file's file is a plain descriptor
// (PlatformFile), with no buffer of the C library's: the byte file buffers
// its own bytes, and a stream's open and close take a lock that every thread
// of the process shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/file_error.h"

// Opens the file `name` (UTF-8 on every system) as std::fopen does with
// `mode`, for text written through the C library. Returns the stream, or
// nullptr with errno set.
std::FILE* platform_open_file(const char* name, const char* mode);

// An open file read and written without the C library's streams: on POSIX its
// descriptor; on Windows a descriptor of the C runtime, in binary mode, over
// the file's handle. A record made with no descriptor (`PlatformFile{}`)
// holds no file.
struct PlatformFile {
    int descriptor = -1;
};

// True when `file` holds an open file.
inline bool platform_is_open(PlatformFile file) {
    return file.descriptor >= 0;
}

// A moment a file was last modified or changed, to the nanosecond where the file
// system keeps it (Windows: to 100 ns).
struct FileTime {
    std::int64_t seconds;
    std::int32_t nanoseconds;
};

// True when `first` is earlier than `second`.
inline bool earlier(const FileTime& first, const FileTime& second) {
    return first.seconds < second.seconds ||
           (first.seconds == second.seconds && first.nanoseconds < second.nanoseconds);
}

// What a channel keeps of the file under its stream, learnt at the open from
// the one status query the open makes.
struct FileFacts {
    std::int64_t size;          // bytes of a regular file; -1 for any other kind
    std::uint64_t identity[2];  // device (volume) and file number (index); 0, 0 if unknown
    FileTime modified;          // its bytes' last change
    FileTime changed;           // its bytes' or its status's last change (POSIX st_ctime);
                                // 0 on Windows, where the modification time stands alone
    std::uint64_t links;        // its names (hard links); 0 if unknown
    bool regular;               // a regular file, which may be cut
    bool device;                // a device, written but never cut
};

// True when `first` and `second`, facts of a regular file taken at two moments, show the same
// file with the same size and times: its bytes unchanged, as far as the file system tells.
// Where the count of names differs, the change time is not compared.
inline bool same_facts(const FileFacts& first, const FileFacts& second) {
    // Making or removing a name changes the change time alone, and a conversion that replaces
    // an output that was another name of its input does that.
    return first.identity[0] == second.identity[0] && first.identity[1] == second.identity[1] &&
           first.size == second.size && first.modified.seconds == second.modified.seconds &&
           first.modified.nanoseconds == second.modified.nanoseconds &&
           (first.links != second.links ||
            (first.changed.seconds == second.changed.seconds &&
             first.changed.nanoseconds == second.changed.nanoseconds));
}

// An open folder, read one entry at a time (platform_read_folder).
struct PlatformFolder;

// Opens `name` (an entry of `folder` when not null) for reading only, in binary mode, and only if
// it is a regular file: never created, never blocking (a FIFO with no writer is refused), never
// through a symbolic link. Returns the file, at offset 0, with `facts` filled in; or one not
// open with `error` set to an errno value, ERROR_NOT_REGULAR or ERROR_SYMBOLIC_LINK.
PlatformFile platform_open_for_reading(const PlatformFolder* folder, const char* name, int& error,
                                       FileFacts& facts);

// Opens `name` for reading and writing in binary mode, creating it empty when missing and never
// truncating it; a FIFO or a socket, which cannot be positioned, is refused before any write.
// Returns the file, at offset 0, with `facts` filled in; or one not open with `error` set to an
// errno value, EISDIR for a folder (on every platform), or ERROR_NOT_SEEKABLE.
PlatformFile platform_open_for_writing(const char* name, int& error, FileFacts& facts);

// Fills `facts` for the file under `stream`, a stream of the C library, without
// touching the stream. Returns 0, or an errno value when the file's status
// cannot be had.
int platform_file_facts(std::FILE* stream, FileFacts& facts);

// Fills `facts` for the file `name`, found as platform_open_for_reading
// finds it (with a `folder`, as its entry, never through a symbolic link;
// else following links), without opening it for reading. Returns 0, or an
// errno value (ENOENT for no such file).
int platform_name_facts(const PlatformFolder* folder, const char* name, FileFacts& facts);

// Moves the position of `file` to `offset` from `whence` (SEEK_SET,
// SEEK_END) with 64-bit offsets. Returns true on success.
bool platform_seek(PlatformFile file, std::int64_t offset, int whence);

// Returns the 64-bit position of `file`, or -1 on failure. After writes made
// in order, it is the end of the bytes the system has taken.
std::int64_t platform_tell(PlatformFile file);

// Reads up to `count` bytes of `file` from its position into `bytes`, going on after each short
// read (and after an interrupted one) until all are read, the file ends or a read fails. Returns
// the bytes read: fewer than `count` at the end with `error` 0, or before a failed read with
// `error` set to its errno value.
std::size_t platform_read(PlatformFile file, unsigned char* bytes, std::size_t count, int& error);

// Cuts the regular file `file` to `length` bytes. Returns 0 or an errno value.
int platform_truncate(PlatformFile file, std::int64_t length);

// Writes the `count` bytes at `bytes` to `file`, at its position, going on after each short
// write until all are written or a call fails. Returns 0, or the errno value of the write that
// failed, the bytes put before it in the file.
int platform_write(PlatformFile file, const unsigned char* bytes, std::size_t count);

// Reserves room on disk for the `count` bytes of the regular file `file` from `offset` on,
// keeping the file's length, where the file system does so in one call. Reports nothing,
// being only a gain in speed; platform_truncate frees what was reserved beyond the length.
void platform_reserve(PlatformFile file, std::int64_t offset, std::int64_t count);

// Asks the system to put `file` on stable storage. Returns 0, also for a file
// with no storage behind it (the null device, a pipe, a terminal), or an errno
// value.
int platform_sync(PlatformFile file);

// Closes `file`, once, whatever the result: a failed close is not tried again,
// the descriptor being gone. Returns 0, or the errno value of the failure (a
// write the system had put off that failed, for one).
int platform_close(PlatformFile file);
