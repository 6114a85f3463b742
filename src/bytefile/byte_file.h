// Byte files: records over plain descriptors of the platform layer
// (PlatformFile), read and written a byte at a time or a window at a time. A
// record's window moves between it and its file whole, in one system call a
// window where the file allows (platform_read, platform_write): the record
// buffers its bytes itself, with no stream of the C library between.
//
// A ByteFile belongs to its owner: a converter holds two (convert_file.h),
// and the numbered channels of dt3conv are the entries of a table
// (channel_table.h). The owner gives a record the clock that orders its
// failures (make_byte_file) and passes the record to every call. A record
// that is not open behaves everywhere as a file with nothing in it. Nothing
// is read past the file's length at open: reads there yield 0x00, and the end
// test compares the position with that length.
//
// The bulk of a file moves through read_window and write_window. read_byte,
// write_byte and at_end carry only what the windows leave: the end bytes of
// the conversion. They are inline because their common case is a test and a
// step of the cursor; everything else lives in byte_file.cpp, and only
// byte_file.*, channel_table.* (and the unit tests) look at a ByteFile's
// fields.
//
// Threads: a call on a record touches that record, its file, its windows
// and its clock, and no other mutable state but the count of writer threads
// running (writer_thread.h). So threads that each own distinct records may
// call them at once without locking.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/file_error.h"
#include "platform/file_io.h"

// An open folder of the platform layer (platform/file_io.h).
struct PlatformFolder;

// Bytes of a channel's window, the unit of transfer between the window and
// the file, for a file smaller than WRITE_BEHIND_FROM; a larger file's
// windows hold LARGE_WINDOW_SIZE bytes. A build may choose another size, as
// the fuzzer's does to cross window ends often. A window is no larger than
// its file needs: an input's holds its length at most, and an output's
// starts at FIRST_WINDOW_SIZE and grows to its full size once full, or at
// once to hold what expect_writes announces. Each window goes to the file in
// one write. The sizes were measured on ext4 and in tmpfs (bench/README.md):
// a window's memory is touched afresh, page by page, in every run, which
// costs more than the system calls of smaller windows up to a few MiB, and
// 64 KiB windows, with their room, stay below the size from which the C
// library maps each allocation apart.
#ifndef DT3CONV_WINDOW_SIZE
#define DT3CONV_WINDOW_SIZE 65536
#endif
inline constexpr std::size_t WINDOW_SIZE = DT3CONV_WINDOW_SIZE;
static_assert(WINDOW_SIZE >= 64 && WINDOW_SIZE % 64 == 0, "a window is whole 64-byte blocks");
inline constexpr std::size_t FIRST_WINDOW_SIZE = WINDOW_SIZE < 16384 ? WINDOW_SIZE : 16384;
inline constexpr std::size_t LARGE_WINDOW_SIZE = 16 * WINDOW_SIZE;

// A file of at least this many bytes, or a channel told to expect enough
// bytes to make its file as long (expect_writes), has windows of
// LARGE_WINDOW_SIZE bytes, and a channel that expects them writes them behind
// its caller: full windows go to the file on a thread of the channel's own
// while the caller fills the next ones. For fewer, the thread and the larger
// windows cost more than they gain (measured on ext4 and in tmpfs:
// bench/README.md). A build may choose another, as the fuzzer's does to
// reach the thread with small inputs.
#ifndef DT3CONV_WRITE_BEHIND_FROM
#define DT3CONV_WRITE_BEHIND_FROM 67108864
#endif
inline constexpr std::int64_t WRITE_BEHIND_FROM = DT3CONV_WRITE_BEHIND_FROM;

// Result of every operation on a record.
enum FileStatus : int {
    FILE_SUCCESS = 0,
    FILE_BAD_CALL = 1,     // number out of range, channel (not) open
    FILE_OPEN_FAILED = 2,  // no file, or no channel could be made of it
    FILE_IO_ERROR = 3,     // a write, flush, seek, truncation, close, buffer or length failed
};

// What a record's window holds.
enum WindowMode : unsigned char {
    WINDOW_IDLE,     // nothing yet
    WINDOW_READING,  // bytes read from the file, not all taken yet
    WINDOW_WRITING,  // bytes not yet handed to the file
};

// The writer thread of a channel that writes behind its caller, with its
// windows (writer_thread.h).
struct WriterThread;

// The clock that orders the failures of the records that share it: each
// failure recorded, and each window handed to a writer thread, takes its
// next value (failed_before).
using FailureClock = std::atomic<std::uint64_t>;

// One file of a conversion. Bytes move between the file and the record's
// window a whole window at a time; the byte and window calls move one
// cursor, `next`, through it. The fields used for every byte come first.
struct alignas(64) ByteFile {
    unsigned char* next;          // the cursor: the next byte to read or to write
    unsigned char* read_end;      // end of the bytes that may be read now (window unless reading)
    unsigned char* write_end;     // end of the room that may be written now (window unless writing)
    unsigned char* stop;          // where the cursor reaches the length at open: at_end from here
    PlatformFile file;            // not open while the record is not open
    unsigned char* window;        // `capacity` bytes, allocated while the record is open
    void* allocation;             // what holds the window, to be freed; nullptr once the
                                  // writer owns every window, this one included
    std::size_t capacity;         // bytes of the window
    std::int64_t length;          // the file's length when it was opened
    std::int64_t base;            // file offset of the window's first byte
    std::int64_t reserved;        // end of the room asked for on disk (expect_writes), 0 for none
    std::uint64_t failure_order;  // when that failure came by the record's clock (0: none yet)
    WriterThread* writer;         // the writer thread and its windows, once made
    std::int64_t difference;      // where a compared byte first differed (`differs`)
    std::uint64_t identity[2];    // the file's device and number, as the platform gives them
    FileTime modified;            // the file's times and names at the open (FileFacts)
    FileTime changed;
    std::uint64_t links;
    FailureClock* clock;  // the owner's, kept through every open and close
    int error;            // the first failure: errno or one of the ERROR_ codes
    WindowMode mode;
    bool read_only;     // the open fell back to (or asked for) reading only
    bool regular;       // a regular file, cut to its written length by flush_and_truncate
    bool read_failed;   // a read failed or the file shrank: at_end holds from now on
    bool write_failed;  // a write failed: every later write fails at once
    bool write_behind;  // WRITE_BEHIND_FROM bytes or more are expected: write them behind
    bool no_writer;     // no writer or thread could be had: writes stay on the caller's thread
    bool no_growth;     // a larger window could not be had: the window stays as it is
    bool comparing;     // writes are compared with the file's bytes, never written
    bool differs;       // a compared byte differed, first at `difference`
    bool streaming;     // a stream with no length yet (a pipe): read until it ends
};

// Returns a record that is not open, with the failure clock `clock`, the
// owner's, to outlive the record's last close.
constexpr ByteFile make_byte_file(FailureClock* clock) {
    ByteFile file{};
    file.clock = clock;
    return file;
}

// True when `file` is open.
inline bool byte_file_open(const ByteFile& file) {
    return platform_is_open(file.file);
}

// Opens `name`, an entry of `folder` when not null, on `file` as the input of a conversion: a
// regular file, for reading only, never created, never blocking, never through a symbolic link
// (ERROR_SYMBOLIC_LINK). Returns FILE_SUCCESS; FILE_BAD_CALL for a record already open;
// FILE_IO_ERROR when the length cannot be had; FILE_OPEN_FAILED for a missing,
// unreadable or non-regular file, or no memory for the window. A failure leaves it not open.
FileStatus open_input_file(ByteFile& file, const PlatformFolder* folder, const char* name);

// As open_input_file with no folder, but for the output of a conversion: one open for reading
// and writing that creates a missing file and never truncates one, with no read-only fallback.
// An output that cannot be written fails here (FILE_OPEN_FAILED), as does one that cannot be
// positioned (ERROR_NOT_SEEKABLE), before anything is written. A created file stays on failure.
FileStatus open_output_file(ByteFile& file, const char* name);

// Opens the process's standard input on `file`, for reading only: a regular file from its
// offset up to its length at this open, any other file until its stream ends. Returns
// FILE_SUCCESS; FILE_BAD_CALL for a record already open; FILE_IO_ERROR when the offset cannot
// be had; FILE_OPEN_FAILED when the status or the window cannot be had. A failure leaves the
// record not open (reason in file_error) and the process's descriptor as it was.
FileStatus open_standard_input(ByteFile& file);

// Opens the process's standard output on `file`, for writing only, from
// where it stands. Any kind of file will do: the record never positions it,
// never reads it and never cuts it, whatever flush_and_truncate is asked.
// Returns as open_standard_input.
FileStatus open_standard_output(ByteFile& file);

// As open_output_file, but on `opened`, a file opened for reading and
// writing by other means (a temporary made by the platform), with `facts`
// its facts. On failure `opened` is closed.
FileStatus open_output_on(ByteFile& file, PlatformFile opened, const FileFacts& facts);

// Opens `file` on `opened`, opened for reading (facts `facts`), to compare what is written with
// the file's bytes instead of writing them: the file is never changed, nothing runs behind and
// nothing is reserved. flush_and_truncate ends it, a longer file differing where the writes
// end. A failed read is a failed write (file_error). On failure `opened` is closed.
FileStatus open_compared_on(ByteFile& file, PlatformFile opened, const FileFacts& facts);

// The offset of the first byte written to comparing `file` that differs
// from its file (past the file's end included), or -1 when none has so far.
// It stays after the close, until the next open.
std::int64_t first_difference(const ByteFile& file);

// Slow path of read_byte when the window of `file` has no byte to read:
// refills the window. Returns the byte read; 0x00 at the length at open or
// after a read failure; -1 when the record is not open.
int read_byte_slow(ByteFile& file);

// Slow path of write_byte when the window of `file` has no room: hands the
// window to the file and stores `byte`. Returns as write_byte.
FileStatus write_byte_slow(ByteFile& file, unsigned char byte);

// Reads one byte of `file` into `cell`. Returns FILE_SUCCESS, also at the
// length at open, where `cell` becomes 0x00 and the position stays. A read
// error or a file that ends before its length at open also stores 0x00 and
// returns FILE_SUCCESS, but is recorded (file_error) and makes at_end true.
// A record that is not open gives FILE_BAD_CALL and leaves `cell` unchanged.
inline FileStatus read_byte(ByteFile& file, unsigned char& cell) {
    if (file.next < file.read_end) {
        cell = *file.next++;
        return FILE_SUCCESS;
    }
    const int byte = read_byte_slow(file);
    if (byte < 0) {
        return FILE_BAD_CALL;
    }
    cell = static_cast<unsigned char>(byte);
    return FILE_SUCCESS;
}

// Writes `byte` to `file`. Returns FILE_SUCCESS, FILE_BAD_CALL when the
// record is not open, or FILE_IO_ERROR when the byte was not written: a
// read-only record, or a write that failed. After a failed write the record
// keeps the reason and refuses every later write, so that a full disk costs
// one failed system call, not one per byte.
inline FileStatus write_byte(ByteFile& file, unsigned char byte) {
    if (file.next < file.write_end) {
        *file.next++ = byte;
        return FILE_SUCCESS;
    }
    return write_byte_slow(file, byte);
}

// True when `file` is not open, when its position has reached the length
// taken at open, or after a read failure on it. Bytes appended to the file
// after the open are never reached.
inline bool at_end(const ByteFile& file) {
    return file.next >= file.stop;
}

// Points `bytes` at the bytes of `file` that may be read now (up to the
// window's end, never past the length at open) and returns how many,
// refilling an empty window. Returns 0, leaving `bytes`, at that length,
// after a read failure (recorded) or for a record not open. Valid until the
// next call on the record.
std::size_t read_window(ByteFile& file, const unsigned char*& bytes);

// Marks the first `count` bytes that read_window gave on `file` as read: the
// cursor moves past them. A count larger than it gave marks only those; a
// record not open is left alone.
void mark_read(ByteFile& file, std::size_t count);

// Points `room` at the room of `file` that may be written now and returns
// how many bytes fit, handing a full window to the file first. Returns 0,
// leaving `room`, for a record read-only, failed or not open. Valid until
// the next call on the record.
std::size_t write_window(ByteFile& file, unsigned char*& room);

// Marks the first `count` bytes of the room that write_window gave on `file`
// as written: the cursor moves past them. A count larger than it gave marks
// only those; a record not open is left alone.
void mark_written(ByteFile& file, std::size_t count);

// The failure recorded on `file`: 0 for none, an errno value or an ERROR_
// code (error_text gives its text). Only the first failure of a record is
// kept. It stays after a failed open or a close, until the next open.
inline int file_error(const ByteFile& file) {
    return file.error;
}

// True when `first` has a recorded failure (file_error) that came before any
// recorded on `second`, by the clock the two share: `second` has none, or
// one recorded later. False when `first` has none. A failure on a record's
// writer thread takes the place of the hand-over of its window, so that a
// run that fails on two records can report the one that came first.
bool failed_before(const ByteFile& first, const ByteFile& second);

// The length `file` took at its open, or -1 when it is not open or is a
// stream whose end has not yet been read (open_standard_input).
std::int64_t file_length(const ByteFile& file);

// What `file` learnt of its file at the open: its length then, its identity,
// its times and its count of names (FileFacts), for a caller to tell later whether the file is
// still as it was (same_facts); regular when it was opened as a regular
// file. Zeroed facts, size -1, for a record not open.
FileFacts facts_at_open(const ByteFile& file);

// The position of `file` as its caller sees it, or -1 when it is not open.
std::int64_t file_position(const ByteFile& file);

// Tells `file` that about `count` bytes are to be written to it now: a small first window grows
// to hold them, and a large file is written behind its caller by a writer thread (unless
// write_on_caller_thread) with room reserved on disk, freed by flush_and_truncate if unused.
// What the caller sees (bytes, order, failures) stays as it was. A record not open, or reading,
// ignores it; without a thread or memory for windows, the writes stay on the caller's thread.
void expect_writes(ByteFile& file, std::int64_t count);

// Keeps every write of `file`, an open record, on its caller's thread until
// its close: no writer thread, whatever expect_writes is told.
void write_on_caller_thread(ByteFile& file);

// True when `first` and `second` are both open on one file (through a hard
// or a symbolic link, or by the same name).
bool same_file(const ByteFile& first, const ByteFile& second);

// True when `file` is open on the file of `identity` (as FileFacts::identity
// gives it, not 0, 0).
bool same_file_as(const ByteFile& file, const std::uint64_t identity[2]);

// Writes out what `file` still holds, ends its writer thread, and truncates its file (not a
// device) to the current position when it was longer at the open or room was reserved past it;
// after a failed write, now or earlier, to the end of the bytes the system took. Returns
// FILE_SUCCESS, FILE_BAD_CALL for a record not open, or FILE_IO_ERROR (reason in file_error).
FileStatus flush_and_truncate(ByteFile& file);

// Writes out what `file` still holds, as flush_and_truncate does, then
// asks the system to put the file on stable storage. Returns FILE_SUCCESS,
// FILE_BAD_CALL for a record not open, or FILE_IO_ERROR with the reason in
// file_error.
FileStatus sync_byte_file(ByteFile& file);

// Closes `file`, writing out its window. Returns FILE_SUCCESS, FILE_BAD_CALL
// for a record not open, or FILE_IO_ERROR with the reason in file_error when
// the close or an earlier write failed. The record is not open afterwards in
// every case.
FileStatus close_byte_file(ByteFile& file);
