// Byte file channels: numbered byte-at-a-time channels over buffered standard
// I/O streams.
//
// A channel number from 1 to CHANNEL_COUNT names one ByteFile in a fixed
// table. Callers reserve a number, open a file on it and pass the number to
// every later call. A number outside 1 to CHANNEL_COUNT behaves everywhere as a
// channel that is not open. Reads past the end of a file yield 0x00; the end
// test compares the position with the file's length at open. Every open
// channel is closed, in ascending order, by close_all_files at process exit.
//
// read_byte, write_byte and at_end run once per byte, so they are inline and
// touch only the channel's window; everything rare lives in byte_file.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr int CHANNEL_COUNT = 254;
inline constexpr std::size_t STREAM_BUFFER_SIZE = 8192;

// Result of every channel operation.
enum FileStatus : int {
    FILE_SUCCESS = 0,
    FILE_BAD_CALL = 1,  // number out of range, channel (not) open, length unknown
    FILE_OPEN_FAILED = 2,
    FILE_IO_ERROR = 3,  // a write put fewer bytes than asked
};

// Error code of a channel whose file ended before the length taken at open.
inline constexpr int ERROR_SHRANK = -2;

// What a channel's window holds.
enum WindowMode : unsigned char {
    WINDOW_IDLE,     // nothing yet
    WINDOW_READING,  // bytes read from the stream, not all taken yet
    WINDOW_WRITING,  // bytes not yet handed to the stream
};

// One channel. Bytes move between the stream and the channel's window
// (channel_windows[number]) a whole window at a time; read_byte and write_byte
// walk the window with one cursor. The channel's position, base + (next -
// window), is the stream's position as the caller sees it. Each fast path
// needs one comparison of pointers: read_end and write_end stand at the start
// of the window unless the window is being read or written, and stop is where
// the cursor meets the length taken at open (clamped to one byte past the
// window's end when the length lies further on, so that it always points
// into the window's row). The fields used for every byte come first.
struct alignas(64) ByteFile {
    unsigned char* next;       // the cursor: next byte to read or to write
    unsigned char* read_end;   // end of the bytes read into the window
    unsigned char* write_end;  // end of the room for bytes to write
    unsigned char* stop;       // at_end holds once next reaches it
    std::FILE* stream;         // nullptr while the channel is not open
    unsigned char* window;     // channel_windows[number] while open
    std::int64_t length;       // the file's length when it was opened
    std::int64_t base;         // file offset of the window's first byte
    std::int64_t limit;        // at_end holds from here on: length, or -1 after a failure
    int error;                 // first failure: errno, ERROR_NOT_REGULAR or ERROR_SHRANK
    WindowMode mode;
    bool read_only;     // the open fell back to (or asked for) reading only
    bool write_failed;  // a write failed: every later write fails at once
};

// The channel table; entry 0 is never used. A zeroed entry is a channel that
// is not open: no window to read or write, and at_end true.
inline ByteFile byte_files[CHANNEL_COUNT + 1];

// Rows of channel_windows are longer than a window by this much, so that the
// windows of two channels never start at the same offset modulo 4096. If they
// did, each byte read from the input window would sit at the same low address
// bits as the byte just stored into the output window, and the processor would
// hold the load back on a false dependence (4K aliasing): measured, the whole
// conversion took about 40% longer.
inline constexpr std::size_t WINDOW_SKEW = 1088;

using Window = unsigned char[STREAM_BUFFER_SIZE + WINDOW_SKEW];

// The window of each channel; pages of channels never opened are never
// touched.
alignas(64) inline Window channel_windows[CHANNEL_COUNT + 1];

// Returns the entry of channel `number`, or nullptr when `number` is outside
// 1 to CHANNEL_COUNT.
inline ByteFile* byte_file(int number) {
    if (static_cast<unsigned>(number) - 1U >= static_cast<unsigned>(CHANNEL_COUNT)) {
        return nullptr;
    }
    return &byte_files[number];
}

// Returns the lowest channel number that is not open, or 0 when all are.
// Reserves nothing: two calls with no open between them return the same
// number.
int reserve_channel();

// Opens `name` on channel `number` by the update-else-create-else-read-only
// rule: "r+b", else "w+b", else "rb" (read-only). Sets a full buffer of
// STREAM_BUFFER_SIZE bytes before anything else touches the stream, then takes
// the file's length. Returns FILE_SUCCESS; FILE_BAD_CALL for a bad or open
// channel or a length that cannot be taken (the stream is closed again; a
// file the open created stays); FILE_OPEN_FAILED when no mode worked. A failed
// open leaves the channel not open, with the errno value in its `error`.
FileStatus open_byte_file(int number, const char* name);

// As open_byte_file, but for the input of a conversion: reading only, and only
// a regular file. The file is never created, never opened for writing, and the
// open never blocks. A missing, unreadable or non-regular file gives
// FILE_OPEN_FAILED.
FileStatus open_input_file(int number, const char* name);

// As open_byte_file, but for the output of a conversion: "r+b", else "w+b",
// with no read-only fallback, so that an output that cannot be written fails
// here (FILE_OPEN_FAILED) rather than at the first write.
FileStatus open_output_file(int number, const char* name);

// Slow path of read_byte for channel `number` (in range) when its window has
// no byte to read: refills the window. Returns the byte read; 0x00 at the end
// of the file or on a read error (recorded if it is a failure: see read_byte);
// -1 when the channel is not open.
int read_refill(int number);

// Slow path of write_byte for channel `number` (in range) when its window has
// no room: hands the window to the stream and stores `byte`. Returns as
// write_byte.
FileStatus write_flush(int number, unsigned char byte);

// Reads one byte of channel `number` into `cell`. Returns FILE_SUCCESS, also at
// the end of the file, where `cell` becomes 0x00 and the position stays. A
// read error or a file that ends before its length at open also stores 0x00
// and returns FILE_SUCCESS, but records the failure in the channel's `error`
// and makes at_end true. A channel that is not open gives FILE_BAD_CALL and
// leaves `cell` unchanged.
inline FileStatus read_byte(int number, unsigned char& cell) {
    ByteFile* file = byte_file(number);
    if (file == nullptr) {
        return FILE_BAD_CALL;
    }
    if (file->next < file->read_end) {
        cell = *file->next++;
        return FILE_SUCCESS;
    }
    const int byte = read_refill(number);
    if (byte < 0) {
        return FILE_BAD_CALL;
    }
    cell = static_cast<unsigned char>(byte);
    return FILE_SUCCESS;
}

// Writes `byte` to channel `number`. Returns FILE_SUCCESS, FILE_BAD_CALL when
// the channel is not open, or FILE_IO_ERROR when the byte was not written: a
// read-only channel, or a write that failed. After a failed write the channel
// records the errno value in `error` and refuses every later write, so that a
// full disk costs one failed system call, not one per byte.
inline FileStatus write_byte(int number, unsigned char byte) {
    ByteFile* file = byte_file(number);
    if (file == nullptr) {
        return FILE_BAD_CALL;
    }
    if (file->next < file->write_end) {
        *file->next++ = byte;
        return FILE_SUCCESS;
    }
    return write_flush(number, byte);
}

// True when channel `number` is not open, when its position has reached the
// length taken at open, or after a read failure on it. Bytes appended to the
// file after the open are never reached.
inline bool at_end(int number) {
    const ByteFile* file = byte_file(number);
    return file == nullptr || file->next >= file->stop;
}

// True when channels `first` and `second` are both open on one file (through
// a hard or a symbolic link, or by the same name).
bool same_file(int first, int second);

// Writes out what channel `number` still buffers and cuts its file to the
// current position, so that an older, longer file leaves no stale tail
// (devices are not cut). Returns FILE_SUCCESS, FILE_BAD_CALL for a channel not
// open, or FILE_IO_ERROR with the errno value in `error` (also when an earlier
// write had failed).
FileStatus cut_byte_file(int number);

// Closes channel `number`, writing out its buffer. Returns FILE_SUCCESS,
// FILE_BAD_CALL for a channel not open, or FILE_IO_ERROR with the errno value
// in `error` when the close or an earlier write failed. The channel is not
// open afterwards in every case.
FileStatus close_byte_file(int number);

// Closes every open channel, from 1 up, ignoring failures. Registered with
// atexit at process start.
void close_all_files();

// Text of a channel's `error` value: the system's reason for an errno value,
// or the converter's own wording for ERROR_NOT_REGULAR and ERROR_SHRANK.
const char* error_text(int error);
