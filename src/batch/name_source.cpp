#include "name_source.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_name.h"

bool reserve_name(NameBuffer& buffer, std::size_t count) {
    if (count + 1 <= buffer.capacity) {
        return true;
    }
    std::size_t capacity = buffer.capacity < 256 ? 256 : buffer.capacity;
    while (capacity < count + 1) {
        capacity *= 2;
    }
    auto* grown = static_cast<char*>(std::realloc(buffer.text, capacity));
    if (grown == nullptr) {
        return false;
    }
    buffer.text = grown;
    buffer.capacity = capacity;
    return true;
}

bool ends_in_dt(const char* name) {
    const std::size_t length = std::strlen(name);
    return length >= 3 && std::strcmp(name + length - 3, ".dt") == 0;
}

void free_name(NameBuffer& buffer) {
    std::free(buffer.text);
    buffer = NameBuffer{};
}

namespace {

// Sets `buffer` to the `length` bytes of `text`.
bool set_name(NameBuffer& buffer, const char* text, std::size_t length) {
    if (!reserve_name(buffer, length)) {
        return false;
    }
    std::memcpy(buffer.text, text, length);
    buffer.text[length] = 0;
    buffer.length = length;
    return true;
}

// Bytes of standard input read at once: a read per name costs a system
// call each, this many hold thousands of names.
constexpr std::size_t INPUT_CHUNK = std::size_t{64} * 1024;

// Reads the next name of standard input into `name`. Returns NAME_FOUND;
// NAMES_DONE at the end of input, once interrupted while it waits (a name
// begun kept for the next call), or for a listing where standard input
// would wait (a name begun dropped); or NAME_FAILED with `error` set,
// ERROR_NUL_IN_NAME for a line that holds a NUL byte.
NameResult read_input_name(NameSource& source, NameBuffer& name, int& error) {
    const char separator = source.null_separated ? 0 : '\n';
    if (source.input == nullptr) {
        source.input = static_cast<char*>(std::malloc(INPUT_CHUNK));
        if (source.input == nullptr) {
            error = ENOMEM;
            return NAME_FAILED;
        }
    }
    // Each round takes one name, or passes over an empty one.
    name.length = 0;
    if (source.begun.length > 0) {
        if (!set_name(name, source.begun.text, source.begun.length)) {
            error = ENOMEM;
            return NAME_FAILED;
        }
        source.begun.length = 0;
    }
    for (;;) {
        if (source.input_next == source.input_end && !source.input_ended) {
            const long got = source.listing
                                 ? platform_read_input_ready(source.input, INPUT_CHUNK, error)
                                 : platform_read_input(source.input, INPUT_CHUNK, error);
            if (got == INPUT_NOT_READY) {
                return NAMES_DONE;
            }
            if (got < 0) {
                return NAME_FAILED;
            }
            if (got == 0 && !source.listing && platform_interrupted()) {
                // What was read of the name is the listing's to go on with.
                if (name.length > 0 && !set_name(source.begun, name.text, name.length)) {
                    error = ENOMEM;
                    return NAME_FAILED;
                }
                return NAMES_DONE;
            }
            source.input_next = 0;
            source.input_end = static_cast<std::size_t>(got);
            source.input_ended = got == 0;
        }
        const char* start = source.input + source.input_next;
        const std::size_t available = source.input_end - source.input_next;
        const auto* found = static_cast<const char*>(std::memchr(start, separator, available));
        const std::size_t count =
            found != nullptr ? static_cast<std::size_t>(found - start) : available;
        if (!reserve_name(name, name.length + count)) {
            error = ENOMEM;
            return NAME_FAILED;
        }
        std::memcpy(name.text + name.length, start, count);
        name.length += count;
        source.input_next += count + (found != nullptr ? 1 : 0);
        if (found == nullptr && !source.input_ended) {
            continue;
        }
        if (!source.null_separated && platform_lines_end_in_return() && name.length > 0 &&
            name.text[name.length - 1] == '\r') {
            --name.length;
        }
        if (name.length > 0) {
            break;
        }
        if (source.input_ended) {
            return NAMES_DONE;
        }
    }
    name.text[name.length] = 0;
    if (!source.null_separated && std::memchr(name.text, 0, name.length) != nullptr) {
        error = ERROR_NUL_IN_NAME;
        return NAME_FAILED;
    }
    return NAME_FOUND;
}

// Appends "/" and `entry` to the path of the walk of `source`, unless the
// path already ends with a separator. Returns false when there is no memory.
bool extend_path(NameSource& source, const char* entry) {
    NameBuffer& path = source.path;
    const std::size_t entry_length = std::strlen(entry);
    const bool separated = path.length > 0 && path.text[path.length - 1] == '/';
    if (!reserve_name(path, path.length + 1 + entry_length)) {
        return false;
    }
    if (!separated) {
        path.text[path.length++] = '/';
    }
    std::memcpy(path.text + path.length, entry, entry_length + 1);
    path.length += entry_length;
    return true;
}

// Opens the walk's next level: the entry `entry` of the open folder
// `parent`, or with no parent the folder operand whose path `source.path`
// holds. Returns 0 or an errno value.
int enter_folder(NameSource& source, PlatformFolder* parent, const char* entry) {
    if (source.depth == source.level_capacity) {
        const int capacity = source.level_capacity < 8 ? 8 : source.level_capacity * 2;
        auto* grown = static_cast<WalkLevel*>(
            std::realloc(source.levels, static_cast<std::size_t>(capacity) * sizeof(WalkLevel)));
        if (grown == nullptr) {
            return ENOMEM;
        }
        source.levels = grown;
        source.level_capacity = capacity;
    }
    auto* held = static_cast<WalkFolder*>(std::malloc(sizeof(WalkFolder)));
    if (held == nullptr) {
        return ENOMEM;
    }
    int error = 0;
    held->folder = parent != nullptr ? platform_open_subfolder(parent, entry, error)
                                     : platform_open_folder(source.path.text, error);
    if (held->folder == nullptr) {
        std::free(held);
        return error;
    }
    held->holders = 1;
    held->serial = ++source.folders_entered;
    source.levels[source.depth++] = WalkLevel{held, source.path.length};
    return 0;
}

// Ends the deepest level of the walk.
void leave_folder(NameSource& source) {
    const WalkLevel& level = source.levels[--source.depth];
    NamePlace walk_hold{.folder = level.folder, .leaf = 0, .mirrored = 0};
    release_place(walk_hold);
    if (source.depth > 0) {
        source.path.length = source.levels[source.depth - 1].path_length;
        source.path.text[source.path.length] = 0;
    }
}

// The next *.dt file of the walk under way, with its place, or NAMES_DONE
// when the walk is over.
NameResult walk_on(NameSource& source, NameBuffer& name, NamePlace& place, int& error) {
    while (source.depth > 0) {
        const WalkLevel& level = source.levels[source.depth - 1];
        EntryKind kind = ENTRY_OTHER;
        const char* entry = platform_read_folder(level.folder->folder, kind, error);
        if (entry == nullptr) {
            const bool failed = error != 0;
            if (failed && !set_name(name, source.path.text, source.path.length)) {
                error = ENOMEM;
            }
            leave_folder(source);
            if (failed) {
                return NAME_FAILED;
            }
            continue;
        }
        if (kind == ENTRY_OTHER || (kind == ENTRY_FILE && !ends_in_dt(entry))) {
            continue;
        }
        if (!extend_path(source, entry)) {
            error = ENOMEM;
            return NAME_FAILED;
        }
        if (kind == ENTRY_FILE) {
            const bool copied = set_name(name, source.path.text, source.path.length);
            source.path.length = level.path_length;
            source.path.text[source.path.length] = 0;
            if (!copied) {
                error = ENOMEM;
                return NAME_FAILED;
            }
            ++level.folder->holders;
            place = NamePlace{level.folder, name.length - std::strlen(entry), source.walk_mirrored};
            return NAME_FOUND;
        }
        const std::size_t parent = level.path_length;
        error = enter_folder(source, level.folder->folder, entry);
        if (error != 0) {
            const bool copied = set_name(name, source.path.text, source.path.length);
            source.path.length = parent;
            source.path.text[parent] = 0;
            if (!copied) {
                error = ENOMEM;
            }
            return NAME_FAILED;
        }
    }
    return NAMES_DONE;
}

// Starts the walk of the folder `folder` (`length` bytes), below which the
// next names come. Returns 0, ENOMEM, or the errno value of the folder's
// open, the walk then not started.
int start_walk(NameSource& source, const char* folder, std::size_t length) {
    if (!set_name(source.path, folder, length)) {
        return ENOMEM;
    }
    return enter_folder(source, nullptr, nullptr);
}

// With recursion: starts the walk of `name` (`length` bytes) when it is a
// folder, setting `walking`; a name that is no folder is left to convert.
// Returns 0; or an errno value: ENOMEM, the reason the name cannot be
// looked up (a missing name), or that of the folder's open.
int start_any_walk(NameSource& source, const char* name, std::size_t length, bool& walking) {
    EntryKind kind = ENTRY_OTHER;
    const int error = platform_file_kind(name, kind);
    walking = error == 0 && kind == ENTRY_FOLDER;
    if (error != 0 || !walking) {
        return error;
    }
    return start_walk(source, name, length);
}

}  // namespace

NameResult next_name(NameSource& source, NameBuffer& name, NamePlace& place, int& error) {
    error = 0;
    place = NamePlace{};
    for (;;) {
        if (source.listing ? platform_interrupts() > 1 : platform_interrupted()) {
            source.listing_stopped = source.listing;
            return NAMES_DONE;
        }
        if (source.depth > 0) {
            const NameResult walked = walk_on(source, name, place, error);
            if (walked != NAMES_DONE) {
                return walked;
            }
        }
        if (source.reading_input) {
            const NameResult read = read_input_name(source, name, error);
            if (read != NAMES_DONE) {
                if (read == NAME_FAILED && error != ERROR_NUL_IN_NAME) {
                    source.reading_input = false;
                    (void)set_name(name, "-", 1);
                }
                if (read == NAME_FOUND && source.recursive) {
                    bool walking = false;
                    source.walk_mirrored = 0;
                    error = start_any_walk(source, name.text, name.length, walking);
                    if (error != 0) {
                        return NAME_FAILED;
                    }
                    if (walking) {
                        continue;
                    }
                }
                return read;
            }
            if (!source.input_ended && !source.listing) {
                // Interrupted: what is left is the listing's to read.
                return NAMES_DONE;
            }
            source.input_unread = !source.input_ended;
            source.reading_input = false;
        }
        if (source.next_operand >= source.operand_count) {
            return NAMES_DONE;
        }
        const char* operand = source.operands[source.next_operand++];
        if (std::strcmp(operand, "-") == 0) {
            source.reading_input = true;
            continue;
        }
        const std::size_t length = std::strlen(operand);
        if (!set_name(name, operand, length)) {
            error = ENOMEM;
            return NAME_FAILED;
        }
        if (source.recursive) {
            // An operand ending in ".." has no mirror: -o refuses it.
            const long mirrored = mirror_start(operand);
            source.walk_mirrored = mirrored > 0 ? static_cast<std::size_t>(mirrored) : 0;
            bool walking = false;
            error = start_any_walk(source, operand, length, walking);
            if (error != 0) {
                return NAME_FAILED;
            }
            if (walking) {
                continue;
            }
            place.mirrored = source.walk_mirrored;
        }
        return NAME_FOUND;
    }
}

void release_place(NamePlace& place) {
    if (place.folder != nullptr && --place.folder->holders == 0) {
        platform_close_folder(place.folder->folder);
        std::free(place.folder);
    }
    place = NamePlace{};
}

long long operands_left(const NameSource& source) {
    long long left = 0;
    for (int i = source.next_operand; i < source.operand_count; ++i) {
        left += std::strcmp(source.operands[i], "-") != 0 ? 1 : 0;
    }
    return left;
}

long long names_still_to_come(const NameSource& source) {
    const long long operands = operands_left(source);
    if (source.depth > 0 || reads_input_ahead(source) || (source.recursive && operands > 0)) {
        return -1;
    }
    return operands;
}

bool reads_input_ahead(const NameSource& source) {
    // Read to its end, with nothing left of it to take, it gives no more.
    if (source.reading_input && (!source.input_ended || source.input_next < source.input_end)) {
        return true;
    }
    for (int i = source.next_operand; i < source.operand_count; ++i) {
        if (std::strcmp(source.operands[i], "-") == 0) {
            return true;
        }
    }
    return false;
}

void end_names(NameSource& source) {
    while (source.depth > 0) {
        leave_folder(source);
    }
    std::free(source.levels);
    free_name(source.path);
    free_name(source.begun);
    std::free(source.input);
    source.levels = nullptr;
    source.level_capacity = 0;
    source.input = nullptr;
    source.input_next = 0;
    source.input_end = 0;
}
