#include "byte_file.h"

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace {

// The buffer of each channel's stream, given to setvbuf so that it really has
// STREAM_BUFFER_SIZE bytes (some C libraries ignore the size when they
// allocate the buffer themselves).
char stream_buffers[CHANNEL_COUNT + 1][STREAM_BUFFER_SIZE];

// Checks that `number` names a channel that may be opened: returns its entry,
// or nullptr when it is out of range or already open.
ByteFile* channel_for_open(int number) {
    ByteFile* file = byte_file(number);
    if (file == nullptr || file->stream != nullptr) {
        return nullptr;
    }
    return file;
}

// Bytes of the window of `file` before its cursor.
std::int64_t cursor_offset(const ByteFile& file) {
    return file.next - file.window;
}

// Starts the window of `file` at `offset`, empty. The cursor never passes the
// end of the window, so a stop beyond it only needs to lie beyond it.
void move_window(ByteFile& file, std::int64_t offset) {
    constexpr auto beyond = static_cast<std::int64_t>(STREAM_BUFFER_SIZE) + 1;
    const std::int64_t to_limit = file.limit - offset;
    file.base = offset;
    file.next = file.window;
    file.stop = file.window + (to_limit < 0 ? 0 : to_limit > beyond ? beyond : to_limit);
}

// Makes at_end hold on `file` from now on, after a read failure.
void stop_reading(ByteFile& file) {
    file.limit = -1;
    file.stop = file.window;
}

// The errno value of a failure just seen, never 0.
int last_error() {
    return errno != 0 ? errno : EIO;
}

// Makes a freshly opened `stream` the stream of channel `number`: sets its
// buffer before any other operation, then takes the length by moving to the
// end and back to 0. Returns FILE_SUCCESS, or FILE_BAD_CALL after closing the
// stream when the buffer cannot be set or the length cannot be taken.
FileStatus attach(int number, std::FILE* stream, bool read_only) {
    ByteFile& file = byte_files[number];
    file = ByteFile{};
    if (std::setvbuf(stream, stream_buffers[number], _IOFBF, STREAM_BUFFER_SIZE) != 0) {
        file.error = last_error();
        (void)std::fclose(stream);
        return FILE_BAD_CALL;
    }
    std::int64_t length = -1;
    if (platform_seek(stream, 0, SEEK_END)) {
        length = platform_tell(stream);
    }
    if (length < 0 || !platform_seek(stream, 0, SEEK_SET)) {
        file.error = last_error();
        (void)std::fclose(stream);
        return FILE_BAD_CALL;
    }
    file.stream = stream;
    file.window = channel_windows[number];
    file.read_end = file.window;
    file.write_end = file.window;
    file.read_only = read_only;
    file.length = length;
    file.limit = length;
    move_window(file, 0);
    return FILE_SUCCESS;
}

// Records a failed open on channel `number`: the channel stays not open.
FileStatus open_failed(int number, int error) {
    byte_files[number] = ByteFile{};
    byte_files[number].error = error;
    return FILE_OPEN_FAILED;
}

// Records a failed write on `file`: every later write fails at once.
FileStatus fail_writes(ByteFile& file, int error) {
    if (file.error == 0) {
        file.error = error;
    }
    file.write_failed = true;
    file.write_end = file.window;
    return FILE_IO_ERROR;
}

// Hands the bytes written into the window of channel `number` to its stream
// and starts an empty window at the new position. Returns false (recorded)
// when the stream did not take them all, and at once, writing nothing, after
// an earlier failure: the window then still holds bytes the stream refused,
// part of which it may have written, so handing them over again (when the
// channel is closed) would write bytes twice or in the wrong place.
bool hand_over(int number) {
    ByteFile& file = byte_files[number];
    if (file.write_failed) {
        return false;
    }
    const auto count = static_cast<std::size_t>(cursor_offset(file));
    if (count > 0 && std::fwrite(file.window, 1, count, file.stream) != count) {
        fail_writes(file, last_error());
        return false;
    }
    move_window(file, file.base + cursor_offset(file));
    return true;
}

// Ends the window of channel `number`, whatever it holds, so that the stream
// stands at the channel's position with an empty window. Returns false
// (recorded) when written bytes could not be handed over or the stream could
// not be moved back to bytes read ahead.
bool end_window(int number) {
    ByteFile& file = byte_files[number];
    if (file.mode == WINDOW_WRITING) {
        const bool handed = hand_over(number);
        file.write_end = file.window;
        file.mode = WINDOW_IDLE;
        // A stream may be read after it was written only once it has been
        // flushed or moved; moving to where it stands does both.
        if (handed && !platform_seek(file.stream, file.base, SEEK_SET)) {
            fail_writes(file, last_error());
            return false;
        }
        return handed;
    }
    if (file.mode == WINDOW_READING) {
        move_window(file, file.base + cursor_offset(file));
        file.read_end = file.window;
        file.mode = WINDOW_IDLE;
        if (!platform_seek(file.stream, file.base, SEEK_SET)) {
            file.error = file.error != 0 ? file.error : last_error();
            return false;
        }
    }
    return true;
}

}  // namespace

int reserve_channel() {
    for (int number = 1; number <= CHANNEL_COUNT; ++number) {
        if (byte_files[number].stream == nullptr) {
            return number;
        }
    }
    return 0;
}

FileStatus open_byte_file(int number, const char* name) {
    if (channel_for_open(number) == nullptr) {
        return FILE_BAD_CALL;
    }
    bool read_only = false;
    std::FILE* stream = std::fopen(name, "r+b");
    if (stream == nullptr) {
        stream = std::fopen(name, "w+b");
    }
    if (stream == nullptr) {
        stream = std::fopen(name, "rb");
        read_only = true;
    }
    if (stream == nullptr) {
        return open_failed(number, last_error());
    }
    return attach(number, stream, read_only);
}

FileStatus open_input_file(int number, const char* name) {
    if (channel_for_open(number) == nullptr) {
        return FILE_BAD_CALL;
    }
    int error = 0;
    std::FILE* stream = platform_open_for_reading(name, error);
    if (stream == nullptr) {
        return open_failed(number, error);
    }
    return attach(number, stream, true);
}

FileStatus open_output_file(int number, const char* name) {
    if (channel_for_open(number) == nullptr) {
        return FILE_BAD_CALL;
    }
    std::FILE* stream = std::fopen(name, "r+b");
    if (stream == nullptr) {
        stream = std::fopen(name, "w+b");
    }
    if (stream == nullptr) {
        return open_failed(number, platform_open_error(name, last_error()));
    }
    return attach(number, stream, false);
}

int read_refill(int number) {
    ByteFile& file = byte_files[number];
    if (file.stream == nullptr) {
        return -1;
    }
    if (file.mode == WINDOW_WRITING && !end_window(number)) {
        return 0;
    }
    move_window(file, file.base + cursor_offset(file));
    file.read_end = file.window;
    file.mode = WINDOW_READING;
    const std::size_t count = std::fread(file.window, 1, STREAM_BUFFER_SIZE, file.stream);
    if (count > 0) {
        file.read_end = file.window + count;
        file.next = file.window + 1;
        return file.window[0];
    }
    if (file.limit >= 0) {  // not yet recorded
        if (std::ferror(file.stream) != 0) {
            file.error = last_error();
            stop_reading(file);
        } else if (file.base < file.length) {
            file.error = ERROR_SHRANK;
            stop_reading(file);
        }
    }
    return 0;
}

FileStatus write_flush(int number, unsigned char byte) {
    ByteFile& file = byte_files[number];
    if (file.stream == nullptr) {
        return FILE_BAD_CALL;
    }
    if (file.read_only || file.write_failed) {
        return FILE_IO_ERROR;
    }
    if (file.mode == WINDOW_WRITING) {
        if (!hand_over(number)) {
            return FILE_IO_ERROR;
        }
    } else {
        if (!end_window(number)) {
            return fail_writes(file, file.error);
        }
        file.mode = WINDOW_WRITING;
        file.write_end = file.window + STREAM_BUFFER_SIZE;
    }
    *file.next++ = byte;
    return FILE_SUCCESS;
}

bool same_file(int first, int second) {
    const ByteFile* one = byte_file(first);
    const ByteFile* other = byte_file(second);
    if (one == nullptr || other == nullptr || one->stream == nullptr || other->stream == nullptr) {
        return false;
    }
    return platform_same_file(one->stream, other->stream);
}

FileStatus cut_byte_file(int number) {
    ByteFile* file = byte_file(number);
    if (file == nullptr || file->stream == nullptr) {
        return FILE_BAD_CALL;
    }
    if (file->read_only) {
        return fail_writes(*file, EBADF);
    }
    if (file->write_failed || !end_window(number)) {
        return FILE_IO_ERROR;
    }
    if (std::fflush(file->stream) != 0) {
        return fail_writes(*file, last_error());
    }
    const int error = platform_cut(file->stream, file->base);
    if (error != 0) {
        return fail_writes(*file, error);
    }
    return FILE_SUCCESS;
}

FileStatus close_byte_file(int number) {
    ByteFile* file = byte_file(number);
    if (file == nullptr || file->stream == nullptr) {
        return FILE_BAD_CALL;
    }
    const bool handed = end_window(number);
    const bool closed = std::fclose(file->stream) == 0;
    if (!closed && file->error == 0) {
        file->error = last_error();
    }
    const bool ok = handed && closed && !file->write_failed;
    const int error = file->error;
    *file = ByteFile{};  // not open; keep only what went wrong
    file->error = error;
    return ok ? FILE_SUCCESS : FILE_IO_ERROR;
}

void close_all_files() {
    for (int number = 1; number <= CHANNEL_COUNT; ++number) {
        if (byte_files[number].stream != nullptr) {
            (void)close_byte_file(number);
        }
    }
}

const char* error_text(int error) {
    switch (error) {
    case ERROR_NOT_REGULAR:
        return "Not a regular file";
    case ERROR_SHRANK:
        return "File shrank while being read";
    default:
        return std::strerror(error);
    }
}
