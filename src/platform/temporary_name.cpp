#include "platform/temporary_name.h"

#include <atomic>
#include <cstring>

namespace {

// The temporary names made by this process so far, to vary the next one.
std::atomic<std::uint64_t> names_made{0};

constexpr char MIDDLE[] = ".partial.";
constexpr std::size_t LETTERS = 6;

// The bytes of the character at `bytes[at]`, of `length` bytes in all: its
// lead byte and as many continuation bytes as UTF-8 gives it and follow
// it; 1 for a byte that starts no sequence, so that a name in another
// encoding is cut between any two of its bytes.
std::size_t character_length(const unsigned char* bytes, std::size_t at, std::size_t length) {
    const unsigned char lead = bytes[at];
    const std::size_t wanted = lead >= 0xF0 && lead < 0xF8   ? 4
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xC0 && lead < 0xE0 ? 2
                                                             : 1;
    std::size_t size = 1;
    while (size < wanted && at + size < length && (bytes[at + size] & 0xC0) == 0x80) {
        ++size;
    }
    return size;
}

// The length of the longest start of the `length` bytes at `text`, no
// longer than `most`, that ends at the end of a character.
std::size_t whole_characters(const char* text, std::size_t length, std::size_t most) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t kept = 0;
    while (kept < length) {
        const std::size_t next = kept + character_length(bytes, kept, length);
        if (next > most) {
            break;
        }
        kept = next;
    }
    return kept;
}

}  // namespace

void make_temporary_name(const char* name, std::uint64_t entropy,
                         char (&temporary)[TEMPORARY_NAME_MOST + 1]) {
    // What NAME may take: the whole less the leading dot, the middle and the
    // letters.
    constexpr std::size_t room = TEMPORARY_NAME_MOST - 1 - (sizeof MIDDLE - 1) - LETTERS;
    const std::size_t length = std::strlen(name);
    const char* dot = std::strrchr(name, '.');
    const std::size_t extension =
        dot != nullptr ? length - static_cast<std::size_t>(dot - name) : 0;
    std::size_t stem = length - extension;
    std::size_t tail = extension;
    if (length > room && extension <= room) {
        stem = whole_characters(name, stem, room - extension);
    } else if (length > room) {
        stem = whole_characters(name, length, room);
        tail = 0;
    }
    char* end = temporary;
    *end++ = '.';
    std::memcpy(end, name, stem);
    end += stem;
    std::memcpy(end, name + length - tail, tail);
    end += tail;
    std::memcpy(end, MIDDLE, sizeof MIDDLE - 1);
    end += sizeof MIDDLE - 1;
    std::uint64_t mixed = names_made.fetch_add(1, std::memory_order_relaxed);
    mixed = mixed * 0x9E3779B97F4A7C15U ^ entropy;
    mixed ^= mixed >> 31U;
    mixed *= 0xBF58476D1CE4E5B9U;
    mixed ^= mixed >> 27U;
    for (std::size_t i = 0; i < LETTERS; ++i) {
        *end++ = "abcdefghijklmnopqrstuvwxyz0123456789"[mixed % 36];
        mixed /= 36;
    }
    *end = 0;
}
