#include "byte_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "writer_thread.h"

namespace {

// Windows start on a page boundary, and so on a cache line.
constexpr std::size_t PAGE = 4096;

// The next value of the clock of `file`. Only a record's own thread, the
// one that calls it, takes values, never a writer thread; a window's value
// is the moment its write would have come had it been made there and then,
// so a write that fails on the writer thread is ordered among the caller's
// own failures as if it had failed on the caller's thread.
std::uint64_t next_event(const ByteFile& file) {
    return file.clock->fetch_add(1, std::memory_order_relaxed) + 1;
}

// Makes `file` a record that is not open, keeping what its owner gave it.
void clear(ByteFile& file) {
    FailureClock* const clock = file.clock;
    file = ByteFile{};
    file.clock = clock;
}

// Bytes of the window of `file` before its cursor.
std::int64_t cursor_offset(const ByteFile& file) {
    return file.next - file.window;
}

// Starts the window of `file` at file offset `offset`, empty, and places
// `stop` where the cursor would reach the length at open. The cursor never
// passes the window's end, so a stop further on is placed one byte past that
// end: far enough, and still inside the allocation. After a read failure the
// stop is the window's start, so that at_end holds wherever the cursor is.
void reset_window(ByteFile& file, std::int64_t offset) {
    const auto beyond = static_cast<std::int64_t>(file.capacity) + 1;
    const std::int64_t to_length = file.read_failed ? 0 : file.length - offset;
    file.base = offset;
    file.next = file.window;
    file.stop = file.window + (to_length < 0 ? 0 : to_length > beyond ? beyond : to_length);
}

// Keeps `error` as the failure of `file` unless one was recorded before: the
// first failure is the one reported.
void record_error(ByteFile& file, int error, std::uint64_t order = 0) {
    if (file.error == 0) {
        file.error = error;
        file.failure_order = order != 0 ? order : next_event(file);
    }
}

// Records a failed read on `file`: nothing more is read, at_end holds.
void fail_reading(ByteFile& file, int error) {
    record_error(file, error);
    file.read_failed = true;
    file.read_end = file.next;
    file.stop = file.window;
}

// Records a failed write on `file`: every later write fails at once.
FileStatus fail_writing(ByteFile& file, int error) {
    record_error(file, error);
    file.write_failed = true;
    file.write_end = file.window;
    return FILE_IO_ERROR;
}

// Frees the windows of `file` and makes it a channel that is not open,
// keeping only its recorded failure.
void forget(ByteFile& file) {
    free_writer(file.writer);
    std::free(file.allocation);
    const int error = file.error;
    const std::uint64_t order = file.failure_order;
    const bool differs = file.differs;
    const std::int64_t difference = file.difference;
    clear(file);
    file.error = error;
    file.failure_order = order;
    file.differs = differs;
    file.difference = difference;
}

// Allocates room for a window of `capacity` bytes, and for the stop one
// byte past its end. Returns the allocation, to be freed, and in `window`
// the window's start at the allocation's first page boundary; nullptr when
// there is no memory.
void* allocate_window(std::size_t capacity, unsigned char*& window) {
    void* allocation = std::malloc(capacity + PAGE);
    if (allocation != nullptr) {
        const auto address = reinterpret_cast<std::uintptr_t>(allocation);
        const std::size_t to_page = (PAGE - address % PAGE) % PAGE;
        window = static_cast<unsigned char*>(allocation) + to_page;
    }
    return allocation;
}

// Replaces the window of `file`, a channel idle or writing, if it has one,
// with one of `capacity` bytes (at most LARGE_WINDOW_SIZE), keeping the
// bytes written into it. A window handed to the channel by its
// writer stays the writer's to free. Returns false, leaving the channel as it
// was, when there is no memory.
bool replace_window(ByteFile& file, std::size_t capacity) {
    const auto held = static_cast<std::size_t>(cursor_offset(file));
    unsigned char* window = nullptr;
    void* allocation = allocate_window(capacity, window);
    if (allocation == nullptr) {
        return false;
    }
    if (held > 0) {
        std::memcpy(window, file.window, held);
    }
    std::free(file.allocation);
    file.allocation = allocation;
    file.window = window;
    file.capacity = capacity;
    reset_window(file, file.base);
    file.next += held;
    file.read_end = file.window;
    file.write_end = file.mode == WINDOW_WRITING ? file.window + capacity : file.window;
    return true;
}

// The most bytes a window of `file` holds: LARGE_WINDOW_SIZE for a file of
// WRITE_BEHIND_FROM bytes or more, or one told to expect them, else
// WINDOW_SIZE.
std::size_t full_capacity(const ByteFile& file) {
    return file.write_behind || file.length >= WRITE_BEHIND_FROM ? LARGE_WINDOW_SIZE : WINDOW_SIZE;
}

// The bytes of the first window of a file of `length` bytes: all of them for
// a file only read, at least FIRST_WINDOW_SIZE for one that may be written,
// in whole 64-byte blocks, and never more than its full size.
std::size_t first_capacity(std::int64_t length, bool read_only) {
    const auto most =
        static_cast<std::int64_t>(length >= WRITE_BEHIND_FROM ? LARGE_WINDOW_SIZE : WINDOW_SIZE);
    const std::int64_t least = read_only ? 64 : static_cast<std::int64_t>(FIRST_WINDOW_SIZE);
    const std::int64_t blocks = length >= most ? most : (length + 63) / 64 * 64;
    return static_cast<std::size_t>(blocks < least ? least : blocks);
}

// Makes the freshly opened `opened` the file of `file`: takes the length (from `facts`, or by
// seeking to the end and back for a file with none) and gives the channel its window. Returns
// FILE_SUCCESS; after closing `opened`, FILE_IO_ERROR when the length cannot be had,
// FILE_OPEN_FAILED when there is no memory for the window.
FileStatus attach(ByteFile& file, PlatformFile opened, bool read_only, const FileFacts& facts) {
    clear(file);
    std::int64_t length = facts.size;
    errno = 0;
    if (length < 0 && platform_seek(opened, 0, SEEK_END)) {
        length = platform_tell(opened);
        if (!platform_seek(opened, 0, SEEK_SET)) {
            length = -1;
        }
    }
    if (length < 0) {
        record_error(file, last_error());
        (void)platform_close(opened);
        return FILE_IO_ERROR;
    }
    if (!replace_window(file, first_capacity(length, read_only))) {
        record_error(file, ENOMEM);
        (void)platform_close(opened);
        return FILE_OPEN_FAILED;
    }
    file.file = opened;
    file.read_only = read_only;
    file.regular = facts.regular;
    file.identity[0] = facts.identity[0];
    file.identity[1] = facts.identity[1];
    file.modified = facts.modified;
    file.changed = facts.changed;
    file.links = facts.links;
    file.length = length;
    reset_window(file, 0);
    return FILE_SUCCESS;
}

// The length of a stream that has none yet: a stop placed this far never
// comes, until the stream's end takes its place (refill).
constexpr std::int64_t NO_LENGTH_YET = INT64_MAX;

// Makes the process's standard input (`output` false) or output the file
// of `file`, as open_standard_input and open_standard_output say.
FileStatus attach_standard(ByteFile& file, bool output) {
    if (byte_file_open(file)) {
        return FILE_BAD_CALL;
    }
    clear(file);
    int error = 0;
    FileFacts facts{};
    const PlatformFile opened = platform_standard_stream(output, error, facts);
    if (!platform_is_open(opened)) {
        record_error(file, error);
        return FILE_OPEN_FAILED;
    }
    // Reading starts where the stream stands, to a regular file's length at
    // open or to the stream's end; writing counts from 0 where it stands.
    std::int64_t start = 0;
    std::int64_t length = 0;
    if (!output) {
        errno = 0;
        start = facts.regular ? platform_tell(opened) : 0;
        length = facts.regular ? facts.size : NO_LENGTH_YET;
    }
    if (start < 0) {
        record_error(file, last_error());
        return FILE_IO_ERROR;
    }
    // A window of a stream is filled by as many reads as it takes: it holds
    // WINDOW_SIZE bytes, as a named file's that long does.
    const std::int64_t to_read =
        length == NO_LENGTH_YET ? static_cast<std::int64_t>(WINDOW_SIZE) : length - start;
    const std::size_t capacity = output ? FIRST_WINDOW_SIZE : first_capacity(to_read, true);
    if (!replace_window(file, capacity)) {
        record_error(file, ENOMEM);
        return FILE_OPEN_FAILED;
    }
    file.file = opened;
    file.read_only = !output;
    file.streaming = !output && length == NO_LENGTH_YET;
    file.identity[0] = facts.identity[0];
    file.identity[1] = facts.identity[1];
    file.length = length;
    reset_window(file, start);
    return FILE_SUCCESS;
}

// Records a failed open on `file`: the record stays not open.
FileStatus open_failed(ByteFile& file, int error) {
    clear(file);
    record_error(file, error);
    return FILE_OPEN_FAILED;
}

// Starts the writer thread of `file`, making the writer and its spare windows the first time.
// Returns false, the channel left writing on its caller's thread, when they or the thread
// cannot be had (for good) or when WRITER_THREADS_AT_MOST writers run (asked again at the
// channel's next full window).
bool start_writer_thread(ByteFile& file) {
    // Writing behind is only ever a gain in speed, so no failure here is reported.
    if (!writer_slot_free()) {
        return false;
    }
    if (file.writer == nullptr) {
        WriterWindow windows[WINDOWS_IN_FLIGHT] = {{file.allocation, file.window}};
        bool made = true;
        for (int i = 1; i < WINDOWS_IN_FLIGHT && made; ++i) {
            windows[i].allocation = allocate_window(file.capacity, windows[i].bytes);
            made = windows[i].allocation != nullptr;
        }
        file.writer = made ? make_writer(file.file, windows) : nullptr;
        if (file.writer == nullptr) {
            for (int i = 1; i < WINDOWS_IN_FLIGHT; ++i) {
                std::free(windows[i].allocation);
            }
            file.no_writer = true;
            return false;
        }
        // The writer owns the channel's window from now on.
        file.allocation = nullptr;
    }
    const WriterStart started = start_writer(file.writer);
    file.no_writer = started == WRITER_FAILED;
    return started == WRITER_STARTED;
}

// True when every write on the writer thread of `file` succeeded. Otherwise
// takes the writer's failure as the failure of `file`, ordered as the write
// that failed, and returns false.
bool writer_wrote_all(ByteFile& file) {
    std::uint64_t order = 0;
    const int error = writer_failure(file.writer, order);
    if (error == 0) {
        return true;
    }
    record_error(file, error, order);
    file.write_failed = true;
    file.write_end = file.window;
    return false;
}

// Hands the first `count` bytes of the window of `file` to its running writer
// thread, which hands the channel the window to fill next. Returns false
// (recorded), handing nothing, once the writer has failed.
bool hand_window_to_writer(ByteFile& file, std::size_t count) {
    if (count > 0) {
        unsigned char* next = hand_to_writer(file.writer, file.window, count, next_event(file));
        if (next != nullptr) {
            file.window = next;
            return true;
        }
    }
    return writer_wrote_all(file);
}

// Waits until the writer thread of `file` has written every window handed
// to it, and ends it: the file is the caller's again. Returns false
// (recorded) when a write on that thread failed.
bool stop_writer_thread(ByteFile& file) {
    stop_writer(file.writer);
    return writer_wrote_all(file);
}

// Compares the first `count` bytes of the window of comparing `file` with
// the file's next bytes, read through a buffer of its own, and records the
// first that differs; once one has, nothing more is read. Returns false
// (recorded) when the file could not be read.
bool compare_window(ByteFile& file, std::size_t count) {
    unsigned char compared[65536];
    std::size_t done = 0;
    while (done < count && !file.differs) {
        const std::size_t wanted = count - done < sizeof compared ? count - done : sizeof compared;
        int error = 0;
        const std::size_t got = platform_read(file.file, compared, wanted, error);
        if (error != 0) {
            fail_writing(file, error);
            return false;
        }
        const unsigned char* written = file.window + done;
        if (got < wanted || std::memcmp(written, compared, got) != 0) {
            std::size_t same = 0;
            while (same < got && written[same] == compared[same]) {
                ++same;
            }
            file.differs = true;
            file.difference = file.base + static_cast<std::int64_t>(done + same);
        }
        done += got;
    }
    return true;
}

// Hands the bytes in the window of `file` to its file, or to its writer thread, and starts an
// empty window at the new position. Returns false (recorded) when the file did not take them
// all, and at once, writing nothing, after an earlier failure.
bool hand_over(ByteFile& file) {
    // After a failure the window still holds bytes the file refused, part of which it may have
    // written: handing them over again on close would write bytes twice or in the wrong place.
    if (file.write_failed) {
        return false;
    }
    const auto count = static_cast<std::size_t>(cursor_offset(file));
    if (writer_running(file.writer)) {
        if (!hand_window_to_writer(file, count)) {
            return false;
        }
    } else if (file.comparing) {
        if (!compare_window(file, count)) {
            return false;
        }
    } else if (count > 0) {
        const int error = platform_write(file.file, file.window, count);
        if (error != 0) {
            fail_writing(file, error);
            return false;
        }
    }
    reset_window(file, file.base + static_cast<std::int64_t>(count));
    // The window may be another one now: nothing in it may be read.
    file.read_end = file.window;
    return true;
}

// Hands what `file` has written to its file and, when it writes behind,
// waits for its writer to finish and end. Returns false (recorded) when any
// write failed.
bool finish_writing(ByteFile& file) {
    const bool handed = hand_over(file);
    if (writer_running(file.writer)) {
        return stop_writer_thread(file) && handed;
    }
    return handed;
}

// Ends the window of `file`, whatever it holds, so that the file stands at
// the channel's position with an empty window. Returns false (recorded) when
// written bytes could not be handed over or the file could not be moved
// back to bytes read ahead.
bool end_window(ByteFile& file) {
    if (file.mode == WINDOW_WRITING) {
        const bool handed = finish_writing(file);
        file.write_end = file.window;
        file.mode = WINDOW_IDLE;
        return handed;
    }
    if (file.mode == WINDOW_READING) {
        reset_window(file, file.base + cursor_offset(file));
        file.read_end = file.window;
        file.mode = WINDOW_IDLE;
        if (!platform_seek(file.file, file.base, SEEK_SET)) {
            fail_reading(file, last_error());
            return false;
        }
    }
    return true;
}

// Refills the window of `file` from its file at the channel's position,
// never past the length at open. Returns the number of bytes now in the
// window: 0 at that length, after a read failure, or when bytes written
// before could not be handed over.
std::size_t refill(ByteFile& file) {
    if (file.read_failed || (file.mode == WINDOW_WRITING && !end_window(file))) {
        return 0;
    }
    reset_window(file, file.base + cursor_offset(file));
    file.read_end = file.window;
    file.mode = WINDOW_READING;
    const std::int64_t to_length = file.length - file.base;
    const std::size_t wanted = to_length <= 0 ? 0
                               : to_length < static_cast<std::int64_t>(file.capacity)
                                   ? static_cast<std::size_t>(to_length)
                                   : file.capacity;
    if (wanted == 0) {
        return 0;
    }
    int error = 0;
    const std::size_t count = platform_read(file.file, file.window, wanted, error);
    if (file.streaming && count < wanted && error == 0) {
        // The stream's end is its length from now on.
        file.streaming = false;
        file.length = file.base + static_cast<std::int64_t>(count);
        file.stop = file.window + count;
    } else if (count == 0) {
        fail_reading(file, error != 0 ? error : ERROR_SHRANK);
    }
    file.read_end = file.window + count;
    return count;
}

// Makes room in the window of `file` for writing, handing
// a full window to the file, then growing a first window that was smaller
// than its full size (kept for good when there is no memory for more), or
// ending a window of bytes read. Returns the room: 0 for a channel that may
// not or can no longer be written.
std::size_t make_room(ByteFile& file) {
    if (file.read_only || file.write_failed) {
        return 0;
    }
    if (file.mode == WINDOW_WRITING) {
        if (file.next < file.write_end) {
            return static_cast<std::size_t>(file.write_end - file.next);
        }
        if (!hand_over(file)) {
            return 0;
        }
        if (file.capacity < full_capacity(file)) {
            if (!file.no_growth && !replace_window(file, full_capacity(file))) {
                file.no_growth = true;
            }
        } else if (file.write_behind && !writer_running(file.writer) && !file.no_writer) {
            (void)start_writer_thread(file);
        }
    } else {
        if (!end_window(file)) {
            fail_writing(file, file.error);
            return 0;
        }
        file.mode = WINDOW_WRITING;
    }
    file.write_end = file.window + file.capacity;
    return file.capacity;
}

// Puts `opened`, just opened with `facts` (for reading only when
// `read_only`), on `file`; one not open for an open that failed for `error`.
// Returns as open_input_file and open_output_file.
FileStatus attach_opened(ByteFile& file, PlatformFile opened, int error, bool read_only,
                         const FileFacts& facts) {
    return platform_is_open(opened) ? attach(file, opened, read_only, facts)
                                    : open_failed(file, error);
}

}  // namespace

FileStatus open_output_on(ByteFile& file, PlatformFile opened, const FileFacts& facts) {
    if (byte_file_open(file)) {
        (void)platform_close(opened);
        return FILE_BAD_CALL;
    }
    return attach(file, opened, false, facts);
}

FileStatus open_compared_on(ByteFile& file, PlatformFile opened, const FileFacts& facts) {
    const FileStatus status = open_output_on(file, opened, facts);
    if (status == FILE_SUCCESS) {
        file.comparing = true;
        file.no_writer = true;
        // Not cut, and no room reserved: the file is only read.
        file.regular = false;
    }
    return status;
}

std::int64_t first_difference(const ByteFile& file) {
    return file.differs ? file.difference : -1;
}

FileStatus open_input_file(ByteFile& file, const PlatformFolder* folder, const char* name) {
    // No memory for the window is a failed open, not a wrong call: the file is there, but no
    // record could be made of it.
    if (byte_file_open(file)) {
        return FILE_BAD_CALL;
    }
    int error = 0;
    FileFacts facts{};
    const PlatformFile opened = platform_open_for_reading(folder, name, error, facts);
    return attach_opened(file, opened, error, true, facts);
}

FileStatus open_output_file(ByteFile& file, const char* name) {
    if (byte_file_open(file)) {
        return FILE_BAD_CALL;
    }
    int error = 0;
    FileFacts facts{};
    const PlatformFile opened = platform_open_for_writing(name, error, facts);
    return attach_opened(file, opened, error, false, facts);
}

FileStatus open_standard_input(ByteFile& file) {
    return attach_standard(file, false);
}

FileStatus open_standard_output(ByteFile& file) {
    return attach_standard(file, true);
}

int read_byte_slow(ByteFile& file) {
    if (!byte_file_open(file)) {
        return -1;
    }
    if (refill(file) == 0) {
        return 0;
    }
    return *file.next++;
}

FileStatus write_byte_slow(ByteFile& file, unsigned char byte) {
    if (!byte_file_open(file)) {
        return FILE_BAD_CALL;
    }
    if (make_room(file) == 0) {
        return FILE_IO_ERROR;
    }
    *file.next++ = byte;
    return FILE_SUCCESS;
}

std::size_t read_window(ByteFile& file, const unsigned char*& bytes) {
    if (!byte_file_open(file)) {
        return 0;
    }
    if (file.next >= file.read_end && refill(file) == 0) {
        return 0;
    }
    bytes = file.next;
    return static_cast<std::size_t>(file.read_end - file.next);
}

void mark_read(ByteFile& file, std::size_t count) {
    if (file.next < file.read_end) {
        const auto readable = static_cast<std::size_t>(file.read_end - file.next);
        file.next += count < readable ? count : readable;
    }
}

std::size_t write_window(ByteFile& file, unsigned char*& room) {
    if (!byte_file_open(file)) {
        return 0;
    }
    const std::size_t size = make_room(file);
    if (size > 0) {
        room = file.next;
    }
    return size;
}

void mark_written(ByteFile& file, std::size_t count) {
    if (file.next < file.write_end) {
        const auto writable = static_cast<std::size_t>(file.write_end - file.next);
        file.next += count < writable ? count : writable;
    }
}

bool failed_before(const ByteFile& first, const ByteFile& second) {
    if (first.failure_order == 0) {
        return false;
    }
    return second.failure_order == 0 || first.failure_order < second.failure_order;
}

std::int64_t file_length(const ByteFile& file) {
    return byte_file_open(file) && !file.streaming ? file.length : -1;
}

FileFacts facts_at_open(const ByteFile& file) {
    FileFacts facts{};
    facts.size = -1;
    if (byte_file_open(file)) {
        facts.regular = file.regular;
        facts.size = file.regular ? file.length : -1;
        facts.identity[0] = file.identity[0];
        facts.identity[1] = file.identity[1];
        facts.modified = file.modified;
        facts.changed = file.changed;
        facts.links = file.links;
    }
    return facts;
}

std::int64_t file_position(const ByteFile& file) {
    return byte_file_open(file) ? file.base + cursor_offset(file) : -1;
}

void expect_writes(ByteFile& file, std::int64_t count) {
    // Only when bytes are written changes: a failure found behind is reported by the caller's
    // next call, ordered by failed_before as if made on the caller's thread, and nothing is
    // written after it. The thread ends with the window of writes (a read, flush_and_truncate,
    // close_byte_file) and starts again at the next full window.
    if (!byte_file_open(file) || file.mode == WINDOW_READING || file.read_only || count <= 0) {
        return;
    }
    // Counted as the file's length once they are written, as an input's is.
    // The writer thread starts when the first full window is handed over
    // (make_room), so only while the channel writes.
    const std::int64_t needed = cursor_offset(file) + count;
    file.write_behind = file.write_behind || file.base + needed >= WRITE_BEHIND_FROM;
    // A first window that the bytes expected would overflow grows at once to
    // hold them, or to its full size: the file needs it.
    const auto most = static_cast<std::int64_t>(full_capacity(file));
    const auto capacity = static_cast<std::size_t>(needed >= most ? most : (needed + 63) / 64 * 64);
    if (capacity > file.capacity && !file.no_growth && !replace_window(file, capacity)) {
        file.no_growth = true;
    }
    // Blocks allocated ahead of the writes, in one piece, spare the file
    // system finding room for each window as it comes. Bytes that go in one
    // window's write need no such help, and a small file would pay two more
    // system calls for nothing.
    if (file.regular && needed > most && file.base + needed > file.reserved) {
        platform_reserve(file.file, file.base, needed);
        file.reserved = file.base + needed;
    }
}

void write_on_caller_thread(ByteFile& file) {
    file.no_writer = true;
}

bool same_file(const ByteFile& first, const ByteFile& second) {
    if (!byte_file_open(first) || !byte_file_open(second) ||
        (first.identity[0] == 0 && first.identity[1] == 0)) {
        return false;
    }
    return first.identity[0] == second.identity[0] && first.identity[1] == second.identity[1];
}

bool same_file_as(const ByteFile& file, const std::uint64_t identity[2]) {
    return byte_file_open(file) && (identity[0] != 0 || identity[1] != 0) &&
           file.identity[0] == identity[0] && file.identity[1] == identity[1];
}

FileStatus flush_and_truncate(ByteFile& file) {
    // Truncating leaves an older, longer file no stale tail, and after a failure keeps a file
    // written in order from its start holding only what was really written.
    if (!byte_file_open(file)) {
        return FILE_BAD_CALL;
    }
    if (file.read_only) {
        return fail_writing(file, EBADF);
    }
    // Ending a window of writes hands over its bytes and ends a writer thread,
    // after a failed write too.
    if (!end_window(file) && !file.write_failed) {
        return FILE_IO_ERROR;
    }
    if (file.comparing) {
        if (!file.differs && !file.write_failed && file.length > file.base) {
            file.differs = true;
            file.difference = file.base;
        }
        return file.write_failed ? FILE_IO_ERROR : FILE_SUCCESS;
    }
    // Every byte up to the position was written, or after a failed write
    // those the system took: its own position for the file, which stands
    // where they end, since the channel writes them in order. A file no
    // longer than that at the open is no longer now. Cutting a file at its
    // length also frees the room reserved beyond.
    const std::int64_t end = file.write_failed ? platform_tell(file.file) : file.base;
    if (file.regular && end >= 0 && (file.length > end || file.reserved > end)) {
        const int error = platform_truncate(file.file, end);
        if (error != 0) {
            return fail_writing(file, error);
        }
    }
    return file.write_failed ? FILE_IO_ERROR : FILE_SUCCESS;
}

FileStatus close_byte_file(ByteFile& file) {
    if (!byte_file_open(file)) {
        return FILE_BAD_CALL;
    }
    // Bytes read ahead need no moving back: the descriptor goes.
    const bool handed = file.mode != WINDOW_WRITING || finish_writing(file);
    const int error = platform_close(file.file);
    const bool closed = error == 0;
    if (!closed) {
        record_error(file, error);
    }
    const bool ok = handed && closed && !file.write_failed;
    forget(file);
    return ok ? FILE_SUCCESS : FILE_IO_ERROR;
}

FileStatus sync_byte_file(ByteFile& file) {
    const FileStatus flushed = flush_and_truncate(file);
    if (flushed != FILE_SUCCESS) {
        return flushed;
    }
    const int error = platform_sync(file.file);
    return error == 0 ? FILE_SUCCESS : fail_writing(file, error);
}
