#include "byte_file.h"

#include <cerrno>
#include <cstring>

namespace {

// One stream buffer per channel. Given to setvbuf so that the buffer really has
// STREAM_BUFFER_SIZE bytes (some C libraries ignore the size when they allocate
// the buffer themselves). Pages of channels never opened are never touched.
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

// Makes a freshly opened `stream` the stream of channel `number`: sets its
// buffer before any other operation, then takes the length by moving to the
// end and back to 0. Returns FILE_SUCCESS, or FILE_BAD_CALL after closing the
// stream when the buffer cannot be set or the length cannot be taken.
FileStatus attach(int number, std::FILE* stream, bool read_only) {
    ByteFile& file = byte_files[number];
    file = ByteFile{};
    if (std::setvbuf(stream, stream_buffers[number], _IOFBF, STREAM_BUFFER_SIZE) != 0) {
        file.error = errno;
        (void)std::fclose(stream);
        return FILE_BAD_CALL;
    }
    std::int64_t length = -1;
    if (platform_seek(stream, 0, SEEK_END)) {
        length = platform_tell(stream);
    }
    if (length < 0 || !platform_seek(stream, 0, SEEK_SET)) {
        file.error = errno;
        (void)std::fclose(stream);
        return FILE_BAD_CALL;
    }
    file.stream = stream;
    file.writer = read_only ? nullptr : stream;
    file.read_only = read_only;
    file.length = length;
    file.limit = length;
    return FILE_SUCCESS;
}

// Records a failed open on channel `number`: the channel stays not open.
FileStatus open_failed(int number, int error) {
    byte_files[number] = ByteFile{};
    byte_files[number].error = error;
    return FILE_OPEN_FAILED;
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
        return open_failed(number, errno);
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
        return open_failed(number, errno);
    }
    return attach(number, stream, false);
}

FileStatus read_past_end(ByteFile& file, unsigned char& cell) {
    cell = 0;
    if (file.limit < 0) {
        return FILE_SUCCESS;  // already failed and recorded
    }
    if (std::ferror(file.stream) != 0) {
        file.error = errno != 0 ? errno : EIO;
        file.limit = -1;
    } else if (file.position < file.length) {
        file.error = ERROR_SHRANK;
        file.limit = -1;
    }
    return FILE_SUCCESS;
}

FileStatus write_failed(ByteFile& file) {
    if (file.error == 0) {
        file.error = errno != 0 ? errno : EIO;
    }
    file.writer = nullptr;
    return FILE_IO_ERROR;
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
    if (file->writer == nullptr) {
        if (file->error == 0) {
            file->error = EBADF;  // read-only channel
        }
        return FILE_IO_ERROR;
    }
    if (std::fflush(file->stream) != 0) {
        return write_failed(*file);
    }
    const int error = platform_cut(file->stream, file->position);
    if (error != 0) {
        file->error = error;
        file->writer = nullptr;
        return FILE_IO_ERROR;
    }
    return FILE_SUCCESS;
}

FileStatus close_byte_file(int number) {
    ByteFile* file = byte_file(number);
    if (file == nullptr || file->stream == nullptr) {
        return FILE_BAD_CALL;
    }
    const bool write_had_failed = !file->read_only && file->writer == nullptr;
    const bool closed = std::fclose(file->stream) == 0;
    if (!closed && file->error == 0) {
        file->error = errno != 0 ? errno : EIO;
    }
    file->stream = nullptr;
    file->writer = nullptr;
    return closed && !write_had_failed ? FILE_SUCCESS : FILE_IO_ERROR;
}

void close_all_files() {
    for (int number = 1; number <= CHANNEL_COUNT; ++number) {
        if (byte_files[number].stream != nullptr) {
            close_byte_file(number);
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
