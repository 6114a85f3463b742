#include "name_source.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Reads the next name of standard input into `name`. Returns NAME_FOUND,
// NAMES_DONE at the end of input, or NAME_FAILED with `error` set.
NameResult read_input_name(const NameSource& source, NameBuffer& name, int& error) {
    const int separator = source.null_separated ? 0 : '\n';
    for (;;) {
        name.length = 0;
        int byte = 0;
        while ((byte = std::getc(stdin)) != EOF && byte != separator) {
            if (!reserve_name(name, name.length + 1)) {
                error = ENOMEM;
                return NAME_FAILED;
            }
            name.text[name.length++] = static_cast<char>(byte);
        }
        if (byte == EOF && std::ferror(stdin) != 0) {
            error = errno != 0 ? errno : EIO;
            return NAME_FAILED;
        }
        if (name.length > 0) {
            name.text[name.length] = 0;
            return NAME_FOUND;
        }
        if (byte == EOF) {
            return NAMES_DONE;
        }
    }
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

// Opens the folder whose path `source.path` holds as the walk's next level.
// Returns 0 or an errno value.
int enter_folder(NameSource& source) {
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
    int error = 0;
    PlatformFolder* folder = platform_open_folder(source.path.text, error);
    if (folder == nullptr) {
        return error;
    }
    source.levels[source.depth++] = WalkLevel{folder, source.path.length};
    return 0;
}

// Ends the deepest level of the walk.
void leave_folder(NameSource& source) {
    const WalkLevel& level = source.levels[--source.depth];
    platform_close_folder(level.folder);
    if (source.depth > 0) {
        source.path.length = source.levels[source.depth - 1].path_length;
        source.path.text[source.path.length] = 0;
    }
}

// The next *.dt file of the walk under way, or NAMES_DONE when it is over.
NameResult walk_on(NameSource& source, NameBuffer& name, int& error) {
    while (source.depth > 0) {
        const WalkLevel& level = source.levels[source.depth - 1];
        EntryKind kind = ENTRY_OTHER;
        const char* entry = platform_read_folder(level.folder, kind, error);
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
            return NAME_FOUND;
        }
        const std::size_t parent = level.path_length;
        error = enter_folder(source);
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
    return enter_folder(source);
}

}  // namespace

NameResult next_name(NameSource& source, NameBuffer& name, int& error) {
    error = 0;
    for (;;) {
        if (source.depth > 0) {
            const NameResult walked = walk_on(source, name, error);
            if (walked != NAMES_DONE) {
                return walked;
            }
        }
        if (source.reading_input) {
            const NameResult read = read_input_name(source, name, error);
            if (read != NAMES_DONE) {
                if (read == NAME_FAILED) {
                    source.reading_input = false;
                    (void)set_name(name, "-", 1);
                }
                if (read == NAME_FOUND && source.recursive && platform_is_folder(name.text)) {
                    error = start_walk(source, name.text, name.length);
                    if (error != 0) {
                        return NAME_FAILED;
                    }
                    continue;
                }
                return read;
            }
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
        if (source.recursive && platform_is_folder(operand)) {
            error = start_walk(source, operand, length);
            if (error != 0) {
                return NAME_FAILED;
            }
            continue;
        }
        return NAME_FOUND;
    }
}

void end_names(NameSource& source) {
    while (source.depth > 0) {
        leave_folder(source);
    }
    std::free(source.levels);
    free_name(source.path);
    source.levels = nullptr;
    source.level_capacity = 0;
}
