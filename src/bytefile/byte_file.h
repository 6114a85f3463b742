// Byte file channels: numbered channels over standard I/O streams, read and
// written a byte at a time or a window at a time. A channel's window moves
// between it and its file whole: read through the stream (and, where the C
// library chooses, through the stream's buffer of STREAM_BUFFER_SIZE bytes),
// and written around the stream, straight to the file, in one system call a
// window (platform_write).
//
// A channel number from 1 to CHANNEL_COUNT names one ByteFile in a fixed
// table. A caller holds numbers that no other caller uses (the conversion
// hands them out, two to each converter: convert_file.h), opens a file on
// one and passes the number to every later call. A number outside 1 to
// CHANNEL_COUNT behaves everywhere as a channel that is not open. Nothing is
// read past the file's length at open: reads there yield 0x00, and the end
// test compares the position with that length. close_all_files closes every
// open channel in ascending order; the program registers it to run at
// process exit.
//
// The bulk of a file moves through read_window and write_window. read_byte,
// write_byte and at_end carry only what the windows leave: the header and an
// operand missing at the input's end. They are inline because their common
// case is a test and a step of the cursor; everything else lives in
// byte_file.cpp, and only byte_file.* (and the unit tests) look at a
// ByteFile's fields.
//
// Threads: a call on a channel touches that channel's entry, its stream and
// its windows, and no other mutable state but two atomic counters (the order
// of failures, and the writer threads running: writer_thread.h). So threads
// that each own distinct channel numbers may call them at once without
// locking. close_all_files looks at every entry: it is for a moment when no
// other thread opens or closes a channel, such as the process's exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "file_error.h"
#include "platform.h"

// An open folder of the platform layer (platform.h).
struct PlatformFolder;

inline constexpr int CHANNEL_COUNT = 254;
inline constexpr std::size_t STREAM_BUFFER_SIZE = 8192;

// Bytes of a channel's window, the unit of transfer between the window and
// the stream, for a file smaller than WRITE_BEHIND_FROM; a larger file's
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
// windows cost more than they gain (measured on ext4 and in tmpfs at 8, 16,
// 32 and 64 MiB: 64 MiB with 64 KiB windows; bench/README.md). A build may
// choose another, as the fuzzer's does to reach the thread with small inputs.
#ifndef DT3CONV_WRITE_BEHIND_FROM
#define DT3CONV_WRITE_BEHIND_FROM 67108864
#endif
inline constexpr std::int64_t WRITE_BEHIND_FROM = DT3CONV_WRITE_BEHIND_FROM;

// Result of every channel operation.
enum FileStatus : int {
    FILE_SUCCESS = 0,
    FILE_BAD_CALL = 1,     // number out of range, channel (not) open
    FILE_OPEN_FAILED = 2,  // no file, or no channel could be made of it
    FILE_IO_ERROR = 3,     // a write, flush, seek, truncation, close, buffer or length failed
};

// What a channel's window holds.
enum WindowMode : unsigned char {
    WINDOW_IDLE,     // nothing yet
    WINDOW_READING,  // bytes read from the stream, not all taken yet
    WINDOW_WRITING,  // bytes not yet handed to the stream
};

// The writer thread of a channel that writes behind its caller, with its
// windows (writer_thread.h).
struct WriterThread;

// One channel. Bytes move between the stream and the channel's window a
// whole window at a time; the byte and window calls move one cursor, `next`,
// through it. The fields used for every byte come first.
struct alignas(64) ByteFile {
    unsigned char* next;          // the cursor: the next byte to read or to write
    unsigned char* read_end;      // end of the bytes that may be read now (window unless reading)
    unsigned char* write_end;     // end of the room that may be written now (window unless writing)
    unsigned char* stop;          // where the cursor reaches the length at open: at_end from here
    std::FILE* stream;            // nullptr while the channel is not open
    unsigned char* window;        // `capacity` bytes, allocated while the channel is open
    void* allocation;             // what holds the window, to be freed; nullptr once the
                                  // writer owns every window, this one included
    std::size_t capacity;         // bytes of the window
    std::int64_t length;          // the file's length when it was opened
    std::uint64_t identity[2];    // the file's device and number, as the platform gives them
    std::int64_t base;            // file offset of the window's first byte
    std::int64_t reserved;        // end of the room asked for on disk (expect_writes), 0 for none
    int error;                    // the first failure: errno or one of the ERROR_ codes
    std::uint64_t failure_order;  // when that failure came among all channels' (0: none yet)
    WriterThread* writer;         // the writer thread and its windows, once made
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
    std::int64_t difference;
    bool streaming;     // a stream with no length yet (a pipe): read until it ends
    FileTime modified;  // the file's times at the open (FileFacts)
    FileTime changed;
};

// The channel table; entry 0 is never used. A zeroed entry is a channel that
// is not open: no window to read or write, and at_end true.
inline ByteFile byte_files[CHANNEL_COUNT + 1];

// Returns the entry of channel `number`, or nullptr when `number` is outside
// 1 to CHANNEL_COUNT.
inline ByteFile* byte_file(int number) {
    if (static_cast<unsigned>(number) - 1U >= static_cast<unsigned>(CHANNEL_COUNT)) {
        return nullptr;
    }
    return &byte_files[number];
}

// Opens `name` on channel `number` as the input of a conversion: reading
// only, and only a regular file. The file is never created, never opened for
// writing, and the open never blocks. Sets a full buffer of
// STREAM_BUFFER_SIZE bytes before anything else touches the stream, then
// takes the file's length and gives the channel its first window. Returns
// FILE_SUCCESS; FILE_BAD_CALL for a bad or open channel; FILE_IO_ERROR when
// the buffer cannot be set or the length taken; FILE_OPEN_FAILED for a missing, unreadable or
// non-regular file, or when there is no memory for the channel's window: the file is there, but no
// channel could be made of it, which is a failed open, not a wrong call. After a failure past the
// open of the stream, the stream is closed again. A failed open leaves the channel not open, with
// the reason in file_error.
FileStatus open_input_file(int number, const char* name);

// As open_input_file, but for the output of a conversion: one open for
// reading and writing that creates a missing file and never truncates an
// existing one (as "r+b", else "w+b"), with no read-only fallback, so that an
// output that cannot be written fails here (FILE_OPEN_FAILED) rather than at
// the first write. So does, before anything is written, a file that cannot be
// positioned (a FIFO or a socket, ERROR_NOT_SEEKABLE). A file the open
// created stays after a later failure.
FileStatus open_output_file(int number, const char* name);

// Opens the process's standard input on channel `number`, for reading only.
// A regular file is read from the offset it stands at up to its length at
// this open, as a named input is; any other file (a pipe, a socket, a FIFO,
// a terminal, a device) has no length at open and is read until its stream
// ends, which then stands for that length: at_end holds from there, and
// bytes past it are never asked for. Returns FILE_SUCCESS; FILE_BAD_CALL for
// a bad or open channel; FILE_IO_ERROR when the buffer cannot be set or a
// regular file's offset cannot be had; FILE_OPEN_FAILED when its status
// cannot be had or there is no memory for the window. A failed open leaves the channel not open,
// with the reason in file_error, and the process's stream as it was.
FileStatus open_standard_input(int number);

// Opens the process's standard output on channel `number`, for writing only,
// from where it stands. Any kind of file will do: the channel never
// positions it, never reads it and never cuts it, whatever flush_and_truncate
// is asked. Returns as open_standard_input.
FileStatus open_standard_output(int number);

// As open_input_file and open_output_file, for the entry `name` of the open
// `folder` (with none, `name` as it is): looked up in that folder, not along
// a path that could be changed meanwhile, and never through a symbolic link,
// which fails the open with ERROR_SYMBOLIC_LINK.
FileStatus open_input_file_in(int number, const PlatformFolder* folder, const char* name);
FileStatus open_output_file_in(int number, const PlatformFolder* folder, const char* name);

// As open_output_file, but on `stream`, a file opened for reading and
// writing by other means (a temporary made by the platform), with `facts`
// its facts. On failure the stream is closed.
FileStatus open_output_stream(int number, std::FILE* stream, const FileFacts& facts);

// Opens channel `number` on `stream`, a file opened for reading (facts
// `facts`), to compare what is written to it with the file's bytes: the
// channel is written as an output is, but each window handed over is
// compared with the file's next bytes instead of being written, and the
// file is never changed. flush_and_truncate ends the comparison, counting a
// file longer than what was written as differing where the writes end. No
// writer thread runs and nothing is reserved. A read of the file that fails
// is a failed write (file_error). On failure the stream is closed.
FileStatus open_compared_stream(int number, std::FILE* stream, const FileFacts& facts);

// The offset of the first byte written to comparing channel `number` that
// differs from its file (past the file's end included), or -1 when none has
// so far. It stays after the close, until the next open.
std::int64_t first_difference(int number);

// Slow path of read_byte for channel `number` (in range) when its window has
// no byte to read: refills the window. Returns the byte read; 0x00 at the
// length at open or after a read failure; -1 when the channel is not open.
int read_byte_slow(int number);

// Slow path of write_byte for channel `number` (in range) when its window has
// no room: hands the window to the stream and stores `byte`. Returns as
// write_byte.
FileStatus write_byte_slow(int number, unsigned char byte);

// Reads one byte of channel `number` into `cell`. Returns FILE_SUCCESS, also at
// the length at open, where `cell` becomes 0x00 and the position stays. A
// read error or a file that ends before its length at open also stores 0x00
// and returns FILE_SUCCESS, but is recorded (file_error) and makes at_end
// true. A channel that is not open gives FILE_BAD_CALL and leaves `cell`
// unchanged.
inline FileStatus read_byte(int number, unsigned char& cell) {
    ByteFile* file = byte_file(number);
    if (file == nullptr) {
        return FILE_BAD_CALL;
    }
    if (file->next < file->read_end) {
        cell = *file->next++;
        return FILE_SUCCESS;
    }
    const int byte = read_byte_slow(number);
    if (byte < 0) {
        return FILE_BAD_CALL;
    }
    cell = static_cast<unsigned char>(byte);
    return FILE_SUCCESS;
}

// Writes `byte` to channel `number`. Returns FILE_SUCCESS, FILE_BAD_CALL when
// the channel is not open, or FILE_IO_ERROR when the byte was not written: a
// read-only channel, or a write that failed. After a failed write the channel
// records the reason and refuses every later write, so that a full disk costs
// one failed system call, not one per byte.
inline FileStatus write_byte(int number, unsigned char byte) {
    ByteFile* file = byte_file(number);
    if (file == nullptr) {
        return FILE_BAD_CALL;
    }
    if (file->next < file->write_end) {
        *file->next++ = byte;
        return FILE_SUCCESS;
    }
    return write_byte_slow(number, byte);
}

// True when channel `number` is not open, when its position has reached the
// length taken at open, or after a read failure on it. Bytes appended to the
// file after the open are never reached.
inline bool at_end(int number) {
    const ByteFile* file = byte_file(number);
    return file == nullptr || file->next >= file->stop;
}

// Points `bytes` at the bytes of channel `number` that may be read now (up to
// the window's end, never past the length at open) and returns how many,
// refilling an empty window. Returns 0, leaving `bytes`, at that length, after
// a read failure (recorded) or for a channel not open. Valid until the next
// call on the channel.
std::size_t read_window(int number, const unsigned char*& bytes);

// Marks the first `count` bytes that read_window gave on channel `number` as
// read: the cursor moves past them. A count larger than it gave marks only
// those; a channel not open is left alone.
void mark_read(int number, std::size_t count);

// Points `room` at the room of channel `number` that may be written now and
// returns how many bytes fit, handing a full window to the stream first.
// Returns 0, leaving `room`, for a channel read-only, failed or not open.
// Valid until the next call on the channel.
std::size_t write_window(int number, unsigned char*& room);

// Marks the first `count` bytes of the room that write_window gave on channel
// `number` as written: the cursor moves past them. A count larger than it
// gave marks only those; a channel not open is left alone.
void mark_written(int number, std::size_t count);

// The failure recorded on channel `number`: 0 for none, an errno value or an
// ERROR_ code (error_text gives its text). Only the first failure of a
// channel is kept. It stays after a failed open or a close, until the next
// open.
int file_error(int number);

// True when channel `first` has a recorded failure (file_error) that came
// before any recorded on channel `second`: `second` has none, or one recorded
// later. False when `first` has none. Failures are ordered across all
// channels of the process, whichever threads call them, and a failure on a
// channel's writer thread takes the place of the hand-over of its window, so
// that a run that fails on two channels can report the one that came first.
bool failed_before(int first, int second);

// The length channel `number` took at its open, or -1 when it is not open or
// is a stream whose end has not yet been read (open_standard_input).
std::int64_t file_length(int number);

// What channel `number` learnt of its file at the open: its length then,
// its identity and its times (FileFacts), for a caller to tell later whether
// the file is still as it was (same_facts); regular when it was opened as a
// regular file. Zeroed facts, size -1, for a channel not open.
FileFacts facts_at_open(int number);

// The position of channel `number` as its caller sees it, or -1 when it is not
// open.
std::int64_t file_position(int number);

// Tells channel `number` that about `count` bytes are to be written to it
// now. A first window too small for them grows to hold them (up to
// WINDOW_SIZE, or LARGE_WINDOW_SIZE for a file they make WRITE_BEHIND_FROM
// bytes long or longer). Such a file the channel also writes behind its
// caller: from the first full window it hands over, a writer thread is handed
// every full window, the caller filling the next one meanwhile; the thread
// ends when the channel's window of writes ends (a read, flush_and_truncate,
// close_byte_file), to start again at the next full window. What the caller
// sees stays as it was: the bytes, their order, every failure (reported by
// the call that follows the failure's discovery, ordered by failed_before as
// if made on the caller's thread), and that nothing is written after a
// failed write. Only when it happens changes. A regular file whose bytes
// expected fill more than one window also has room reserved on disk for
// them, where the system can (platform_reserve); what is left of it
// unwritten is freed by flush_and_truncate. A channel not open, or reading,
// ignores it; no thread, or no memory for its windows, leaves the writes
// where they are, and so do
// WRITER_THREADS_AT_MOST writers running already in the process, until one
// of them ends (the channel asks again at each full window).
void expect_writes(int number, std::int64_t count);

// True when channels `first` and `second` are both open on one file (through
// a hard or a symbolic link, or by the same name).
bool same_file(int first, int second);

// True when channel `number` is open on the file of `identity` (as
// FileFacts::identity gives it, not 0, 0).
bool same_file_as(int number, const std::uint64_t identity[2]);

// Writes out what channel `number` still buffers, its window and its stream's
// buffer, ends its writer thread if one runs, and truncates its file to the
// current position when the file was longer at the open, so that an older,
// longer file leaves no stale tail, or when room was reserved past the
// position (devices are not truncated). After a failed write, now or
// earlier, it truncates the file instead to the end of the bytes the system
// took, so that a file written in order from its start holds only what was
// really written. Returns FILE_SUCCESS, FILE_BAD_CALL for a channel not
// open, or FILE_IO_ERROR with the reason in file_error (also when an earlier
// write had failed).
FileStatus flush_and_truncate(int number);

// Closes channel `number`, writing out its buffer. Returns FILE_SUCCESS,
// FILE_BAD_CALL for a channel not open, or FILE_IO_ERROR with the reason in
// file_error when the close or an earlier write failed. The channel is not
// open afterwards in every case.
FileStatus close_byte_file(int number);

// Closes every open channel, from 1 up, ignoring failures: for a program to
// register with atexit, so that an early exit closes what is open.
void close_all_files();

// Writes out what channel `number` still buffers, as flush_and_truncate
// does, then asks the system to put the file on stable storage. Returns
// FILE_SUCCESS, FILE_BAD_CALL for a channel not open, or FILE_IO_ERROR with
// the reason in file_error.
FileStatus sync_byte_file(int number);
