/*
 * Cuts standard input into names through one buffer, of which the bytes from `next` up to `end`
 * are still to be taken. Reading a name refills the buffer only once it is used up, and gathers a
 * name that spans several parts piece by piece. Counting the ready names scans the same bytes
 * without moving `next`, so it changes nothing for the read that follows.
 */
#include "input_names.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_error.h"
#include "platform/process.h"

namespace {

// Bytes of standard input read at once: a read per name costs a system
// call each, this many hold thousands of names.
constexpr std::size_t INPUT_PART = std::size_t{64} * 1024;

// The byte that ends a name of `input`.
char separator_of(const InputNames& input) {
    return input.null_separated ? 0 : '\n';
}

}  // namespace

int input_names_ready(const InputNames& input, int most) {
    const char separator = separator_of(input);
    int ready = 0;
    std::size_t at = input.next;
    while (ready < most && at < input.end) {
        const void* found = std::memchr(input.part + at, separator, input.end - at);
        const std::size_t end =
            found != nullptr
                ? static_cast<std::size_t>(static_cast<const char*>(found) - input.part)
                : input.end;
        // A last piece without its separator is not counted, since finishing it would take a read:
        // "a.dt", an empty line, "b.dt" and a begun "c" give 2.
        if (found == nullptr && !input.ended) {
            break;
        }
        // A line of nothing but a carriage return is an empty one where
        // lines end in CR LF.
        const bool only_return = end == at + 1 && input.part[at] == '\r' && !input.null_separated &&
                                 platform_lines_end_in_return();
        ready += end > at && !only_return ? 1 : 0;
        at = end + 1;
    }
    return ready;
}

InputResult read_input_name(InputNames& input, bool ready_only, NameBuffer& name, int& error) {
    const char separator = separator_of(input);
    if (input.part == nullptr) {
        input.part = static_cast<char*>(std::malloc(INPUT_PART));
        if (input.part == nullptr) {
            error = ENOMEM;
            return INPUT_FAILED;
        }
    }
    // Each round takes one name, or passes over an empty one.
    name.length = 0;
    if (input.begun.length > 0) {
        if (!set_name(name, input.begun.text, input.begun.length)) {
            error = ENOMEM;
            return INPUT_FAILED;
        }
        // Cleared only after the copy succeeded, so that a failure for memory keeps the begun name
        // for a later call.
        input.begun.length = 0;
    }
    for (;;) {
        if (input.next == input.end && !input.ended) {
            const long got = ready_only ? platform_read_input_ready(input.part, INPUT_PART, error)
                                        : platform_read_input(input.part, INPUT_PART, error);
            if (got == INPUT_NOT_READY) {
                return INPUT_DONE;
            }
            if (got < 0) {
                return INPUT_FAILED;
            }
            // A read of nothing during an interrupt is not taken for the end of input: `ended`
            // stays false, so a later call reads on.
            if (got == 0 && !ready_only && platform_interrupted()) {
                // What was read of the name is the listing's to go on with.
                if (name.length > 0 && !set_name(input.begun, name.text, name.length)) {
                    error = ENOMEM;
                    return INPUT_FAILED;
                }
                return INPUT_DONE;
            }
            input.next = 0;
            input.end = static_cast<std::size_t>(got);
            // Only a read of 0 bytes sets this, and `end` is then 0 too, so once input has ended
            // no byte is left in the part.
            input.ended = got == 0;
        }
        const char* start = input.part + input.next;
        const std::size_t available = input.end - input.next;
        const auto* found = static_cast<const char*>(std::memchr(start, separator, available));
        const std::size_t count =
            found != nullptr ? static_cast<std::size_t>(found - start) : available;
        if (!append_name(name, start, count)) {
            error = ENOMEM;
            return INPUT_FAILED;
        }
        input.next += count + (found != nullptr ? 1 : 0);
        if (found == nullptr && !input.ended) {
            continue;
        }
        // Done only once the name is whole, because a part may end between the CR and the LF.
        if (!input.null_separated && platform_lines_end_in_return() && name.length > 0 &&
            name.text[name.length - 1] == '\r') {
            name.text[--name.length] = 0;
        }
        if (name.length > 0) {
            break;
        }
        if (input.ended) {
            return INPUT_DONE;
        }
    }
    // `next` is already past this line, so the following call goes on with the next one.
    if (!input.null_separated && std::memchr(name.text, 0, name.length) != nullptr) {
        error = ERROR_NUL_IN_NAME;
        return INPUT_FAILED;
    }
    return INPUT_NAME;
}

// True does not promise a name: the end is known only after a read has found it.
bool input_names_left(const InputNames& input) {
    return !input.ended || input.next < input.end;
}

void end_input_names(InputNames& input) {
    std::free(input.part);
    free_name(input.begun);
    // With no part and both positions 0, a later count gives 0 without touching the freed memory.
    input.part = nullptr;
    input.next = 0;
    input.end = 0;
}
