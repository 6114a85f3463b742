/*
 * Builds one message in a growing heap buffer and writes it out as a single line. Each piece goes
 * through add_bytes, and an allocation that fails marks the line, after which later pieces are
 * dropped, so callers need no check after each call. write_line looks at that mark at the end and
 * puts an out-of-memory message in place of the unfinished text.
 */
#include "message_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_error.h"
#include "platform/process.h"

namespace {

// Makes room in `line` for `count` more bytes and a final line break.
// Returns false when there is no memory for them.
bool reserve(MessageLine& line, std::size_t count) {
    if (line.out_of_memory) {
        return false;
    }
    const std::size_t needed = line.length + count + 1;
    if (needed <= line.capacity) {
        return true;
    }
    // Doubles from 128: with 120 bytes held and 20 to add, 141 are needed and the capacity becomes
    // 256.
    std::size_t capacity = line.capacity < 128 ? 128 : line.capacity;
    while (capacity < needed) {
        capacity *= 2;
    }
    // Kept apart from line.text until it is known to be good, since a failed realloc leaves the
    // old block allocated and drop_line has still to free it.
    auto* grown = static_cast<char*>(std::realloc(line.text, capacity));
    if (grown == nullptr) {
        line.out_of_memory = true;
        return false;
    }
    line.text = grown;
    line.capacity = capacity;
    return true;
}

void add_bytes(MessageLine& line, const char* bytes, std::size_t count) {
    if (reserve(line, count)) {
        std::memcpy(line.text + line.length, bytes, count);
        line.length += count;
    }
}

bool is_control(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// The escape of control byte `byte` inside $'...': a letter where the
// shell has one, else three octal digits.
void add_escape(MessageLine& line, unsigned char byte) {
    static constexpr char letters[] = "abtnvfr";
    // Byte 10 picks letters[3] and gives \n; byte 27 lies outside the range and becomes \033
    // below.
    if (byte >= 7 && byte <= 13) {
        const char escape[2] = {'\\', letters[byte - 7]};
        add_bytes(line, escape, 2);
        return;
    }
    const char escape[4] = {'\\', static_cast<char>('0' + (byte >> 6)),
                            static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7))};
    add_bytes(line, escape, 4);
}

}  // namespace

void add_text(MessageLine& line, const char* text) {
    add_bytes(line, text, std::strlen(text));
}

void add_name(MessageLine& line, const char* name) {
    add_name_bytes(line, name, std::strlen(name));
}

void add_name_bytes(MessageLine& line, const char* name, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    std::size_t i = 0;
    while (i < length && !is_control(bytes[i])) {
        ++i;
    }
    // A name without control bytes goes in as it is, even with spaces or quotes in it; an empty
    // name adds nothing.
    if (i == length) {
        add_bytes(line, name, length);
        return;
    }
    // Each run is closed before the next opens, so that the shell joins
    // them into one word.
    i = 0;
    while (i < length) {
        if (is_control(bytes[i])) {
            add_text(line, "$'");
            for (; i < length && is_control(bytes[i]); ++i) {
                add_escape(line, bytes[i]);
            }
        } else {
            add_text(line, "'");
            for (; i < length && !is_control(bytes[i]); ++i) {
                // A single quote cannot stand inside '...', so the run is closed, an escaped quote
                // added and the run opened again.
                if (bytes[i] == '\'') {
                    add_text(line, "'\\''");
                } else {
                    add_bytes(line, name + i, 1);
                }
            }
        }
        add_text(line, "'");
    }
}

void add_failure(MessageLine& line, const char* program, const char* name, const char* reason) {
    add_text(line, program);
    add_text(line, ": ");
    add_name(line, name);
    add_text(line, ": ");
    add_text(line, reason);
}

bool write_line(MessageLine& line, std::FILE* stream, const char* program) {
    if (line.out_of_memory) {
        // Dropping the line frees its buffer and clears the mark, without which the short text
        // would be refused too.
        drop_line(line);
        add_text(line, program);
        add_text(line, ": ");
        add_text(line, error_text(ENOMEM));
        if (line.out_of_memory) {
            // Not even that fits: the pieces go out one by one.
            drop_line(line);
            return std::fprintf(stream, "%s: %s\n", program, error_text(ENOMEM)) > 0;
        }
    }
    if (line.length == 0) {
        return true;
    }
    // Fits without growing the buffer: reserve counted one byte beyond the text for it.
    line.text[line.length++] = '\n';
    const bool written = platform_write_text(stream, line.text, line.length);
    drop_line(line);
    return written;
}

void drop_line(MessageLine& line) {
    std::free(line.text);
    line = MessageLine{};
}
