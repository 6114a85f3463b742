// Files opened, looked at, positioned, written, cut, reserved and put on
// stable storage, by name or as a folder's entry, with the facts a channel
// keeps of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/file_error.h"

// Opens the file `name` (UTF-8 on every system) as std::fopen does with
// `mode`. Returns the stream, or nullptr with errno set.
std::FILE* platform_open_file(const char* name, const char* mode);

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
// through a symbolic link. Returns the stream, untouched, with `facts` filled in; or nullptr
// with `error` set to an errno value, ERROR_NOT_REGULAR or ERROR_SYMBOLIC_LINK.
std::FILE* platform_open_for_reading(const PlatformFolder* folder, const char* name, int& error,
                                     FileFacts& facts);

// Opens `name` for reading and writing in binary mode, creating it empty when missing and never
// truncating it; a FIFO or a socket, which cannot be positioned, is refused before any write.
// Returns the stream, untouched, with `facts` filled in; or nullptr with `error` set to an errno
// value, EISDIR for a folder (on every platform), or ERROR_NOT_SEEKABLE.
std::FILE* platform_open_for_writing(const char* name, int& error, FileFacts& facts);

// Fills `facts` for the file under `stream`, opened some other way, without
// touching the stream. Returns 0, or an errno value when the file's status
// cannot be had.
int platform_file_facts(std::FILE* stream, FileFacts& facts);

// Fills `facts` for the file `name`, found as platform_open_for_reading
// finds it (with a `folder`, as its entry, never through a symbolic link;
// else following links), without opening it for reading. Returns 0, or an
// errno value (ENOENT for no such file).
int platform_name_facts(const PlatformFolder* folder, const char* name, FileFacts& facts);

// Moves the position of `stream` to `offset` from `whence` (SEEK_SET,
// SEEK_END) with 64-bit offsets. Returns true on success.
bool platform_seek(std::FILE* stream, std::int64_t offset, int whence);

// Returns the 64-bit position of `stream`, or -1 on failure.
std::int64_t platform_tell(std::FILE* stream);

// The position of the file under `stream` as the system holds it, not
// counting what the stream still buffers: after writes made in order, the
// end of the bytes the system has taken. Returns -1 on failure.
std::int64_t platform_written_end(std::FILE* stream);

// Cuts the regular file under `stream` (already flushed) to `length` bytes.
// Returns 0 or an errno value.
int platform_truncate(std::FILE* stream, std::int64_t length);

// Writes the `count` bytes at `bytes` to the file under `stream`, at its position: flushes the
// stream first, then goes on after each short write until all are written or a call fails.
// Returns 0, or the errno value of the flush or write that failed, the bytes put before it in
// the file.
int platform_write(std::FILE* stream, const unsigned char* bytes, std::size_t count);

// Reserves room on disk for the `count` bytes of the regular file under `stream` from `offset`
// on, keeping the file's length, where the file system does so in one call. Reports nothing,
// being only a gain in speed; platform_truncate frees what was reserved beyond the length.
void platform_reserve(std::FILE* stream, std::int64_t offset, std::int64_t count);

// Asks the system to put the file under `stream`, already flushed, on stable
// storage. Returns 0, also for a file with no storage behind it (the null
// device, a pipe, a terminal), or an errno value.
int platform_sync(std::FILE* stream);
