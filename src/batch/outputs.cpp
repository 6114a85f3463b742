#include "outputs.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "byte_file.h"
#include "convert_file.h"

namespace {

// Appends the `length` bytes of `text` to `buffer`. Returns false when there
// is no memory.
bool append(NameBuffer& buffer, const char* text, std::size_t length) {
    if (!reserve_name(buffer, buffer.length + length)) {
        return false;
    }
    std::memcpy(buffer.text + buffer.length, text, length);
    buffer.length += length;
    buffer.text[buffer.length] = 0;
    return true;
}

// Empties `buffer`, keeping its memory; false when it has none to hold "".
bool clear(NameBuffer& buffer) {
    buffer.length = 0;
    return append(buffer, "", 0);
}

// What the names of an output came to.
enum NamesResult : unsigned char { NAMES_MADE, NAMES_LEAVE_FOLDER, NAMES_NO_MEMORY };

// Fills the names of `place` for `input_name`: the key of the folder the
// output goes in (beside the input: the input's folder as given; under -o
// DIR: the folders below DIR, joined by '/'), the output's name in it and
// its name for messages.
NamesResult make_names(const OutputRules& rules, OutputPlace& place, const char* input_name) {
    NameBuffer& folder = place.folder_path;
    if (!clear(folder) || !clear(place.leaf) || !clear(place.output_name)) {
        return NAMES_NO_MEMORY;
    }
    const std::size_t length = std::strlen(input_name);
    bool made = true;
    if (rules.output_folder == nullptr) {
        std::size_t leaf = length;
        while (leaf > 0 && !platform_is_separator(input_name[leaf - 1])) {
            --leaf;
        }
        // "/a.dt" is in the root folder, "a/b.dt" in "a".
        const std::size_t kept = leaf > 1 ? leaf - 1 : leaf;
        made = append(folder, input_name, kept) &&
               append(place.leaf, input_name + leaf, length - leaf) &&
               append(place.output_name, input_name, length);
    } else {
        // Each component of the name below its root, "." and empty ones
        // passed over; the last is the output's own name.
        const char* next = input_name + platform_root_length(input_name);
        while (made && *next != 0) {
            std::size_t size = 0;
            while (next[size] != 0 && !platform_is_separator(next[size])) {
                ++size;
            }
            const bool last = next[size] == 0;
            if (size == 2 && next[0] == '.' && next[1] == '.') {
                return NAMES_LEAVE_FOLDER;
            }
            if (last) {
                made = append(place.leaf, next, size);
            } else if (size > 0 && !(size == 1 && next[0] == '.')) {
                made = (folder.length == 0 || append(folder, "/", 1)) && append(folder, next, size);
            }
            next += last ? size : size + 1;
        }
        const std::size_t dir_length = std::strlen(rules.output_folder);
        made = made && append(place.output_name, rules.output_folder, dir_length) &&
               (dir_length > 0 && platform_is_separator(rules.output_folder[dir_length - 1])
                    ? true
                    : append(place.output_name, "/", 1)) &&
               append(place.output_name, folder.text, folder.length) &&
               (folder.length == 0 || append(place.output_name, "/", 1)) &&
               append(place.output_name, place.leaf.text, place.leaf.length);
    }
    made = made && append(place.leaf, "3", 1) && append(place.output_name, "3", 1);
    return made ? NAMES_MADE : NAMES_NO_MEMORY;
}

// Opens the folder `key` names for `rules` into `place`, unless it holds it
// already. Under -o each folder below DIR is entered without following a
// symbolic link, and made when missing unless checking. Returns 0 or an
// errno value.
int enter_folder(const OutputRules& rules, OutputPlace& place, const char* key) {
    if (place.folder != nullptr) {
        platform_close_output_folder(place.folder);
        place.folder = nullptr;
    }
    int error = 0;
    if (rules.output_folder == nullptr) {
        place.folder = platform_open_output_folder(key, false, error);
        return place.folder != nullptr ? 0 : error;
    }
    PlatformOutputFolder* parent = nullptr;
    const char* next = key;
    char component[256];
    while (*next != 0) {
        std::size_t size = 0;
        while (next[size] != 0 && next[size] != '/') {
            ++size;
        }
        if (size >= sizeof component) {
            error = ENAMETOOLONG;
            break;
        }
        std::memcpy(component, next, size);
        component[size] = 0;
        PlatformOutputFolder* entered = platform_enter_output_folder(
            parent != nullptr ? parent : rules.root, component, !rules.check, error);
        if (parent != nullptr) {
            platform_close_output_folder(parent);
        }
        parent = entered;
        if (parent == nullptr) {
            return error;
        }
        next += next[size] == 0 ? size : size + 1;
    }
    if (error != 0) {
        if (parent != nullptr) {
            platform_close_output_folder(parent);
        }
        return error;
    }
    // DIR itself is shared: the place holds a folder of its own.
    place.folder =
        parent != nullptr ? parent : platform_open_output_folder(rules.output_folder, false, error);
    return place.folder != nullptr ? 0 : error;
}

// Adds "PROGRAM: NAME: reason" for `error` to `message`. Returns OUTPUT_FAILED.
OutputOutcome fail(MessageLine& message, const char* program, const char* name, int error) {
    add_failure(message, program, name, error_text(error));
    return OUTPUT_FAILED;
}

// True when the output in `place` exists, is a regular file and is no
// older than `input_name`.
bool up_to_date(const OutputPlace& place, const char* input_name) {
    FileTime input_time{};
    OutputLook look{};
    return platform_modified_time(input_name, input_time) == 0 &&
           platform_look_at_output(place.folder, place.leaf.text, look) == 0 &&
           look.kind == OUTPUT_FILE && !earlier(look.modified, input_time);
}

// Compares the output in `place` with the conversion of `job.input_name`.
OutputOutcome check_output(const Conversion& job, const OutputPlace& place, MessageLine& message,
                           long long& bytes) {
    if (open_input_file(job.input, job.input_name) != FILE_SUCCESS) {
        return fail(message, job.program, job.input_name, file_error(job.input));
    }
    bytes = file_length(job.input);
    int error = 0;
    FileFacts facts{};
    std::FILE* stream = platform_open_for_reading_at(place.folder, place.leaf.text, error, facts);
    if (stream == nullptr || open_compared_stream(job.output, stream, facts) != FILE_SUCCESS) {
        (void)close_byte_file(job.input);
        return fail(message, job.program, job.output_name,
                    stream == nullptr ? error : file_error(job.output));
    }
    if (!finish_conversion(job, message, true)) {
        return OUTPUT_FAILED;
    }
    const std::int64_t difference = first_difference(job.output);
    if (difference >= 0) {
        char reason[96];
        (void)std::snprintf(reason, sizeof reason,
                            "Differs from the conversion at byte offset %" PRId64, difference);
        add_failure(message, job.program, job.output_name, reason);
        return OUTPUT_FAILED;
    }
    return OUTPUT_DONE;
}

// Converts `job.input_name` into the output in `place`: into a temporary
// renamed over the old output once whole, or, for an old output that is a
// device, into the device itself.
OutputOutcome write_output(const OutputRules& rules, const Conversion& job,
                           const OutputPlace& place, int slot, MessageLine& message,
                           long long& bytes) {
    if (open_input_file(job.input, job.input_name) != FILE_SUCCESS) {
        return fail(message, job.program, job.input_name, file_error(job.input));
    }
    bytes = file_length(job.input);
    OutputLook look{};
    int error = platform_look_at_output(place.folder, place.leaf.text, look);
    if (error == 0 && look.kind != OUTPUT_MISSING && same_file_as(job.input, look.identity)) {
        add_same_file(message, job);
        (void)close_byte_file(job.input);
        return OUTPUT_FAILED;
    }
    // Under -o a symbolic link is replaced, wherever it leads, so that no
    // output lands outside DIR.
    if (rules.output_folder != nullptr && look.link) {
        look = OutputLook{};
    }
    if (error == 0 && look.kind == OUTPUT_FOLDER) {
        error = EISDIR;
    } else if (error == 0 && look.kind == OUTPUT_OTHER) {
        error = ERROR_NOT_SEEKABLE;
    }
    FileFacts facts{};
    std::FILE* stream = nullptr;
    if (error == 0) {
        stream =
            look.kind == OUTPUT_DEVICE
                ? platform_open_output_at(place.folder, place.leaf.text, error, facts)
                : platform_make_temporary(place.folder, place.leaf.text, look, slot, error, facts);
    }
    if (stream == nullptr || open_output_stream(job.output, stream, facts) != FILE_SUCCESS) {
        (void)close_byte_file(job.input);
        if (look.kind != OUTPUT_DEVICE) {
            platform_remove_temporary(slot);
        }
        return fail(message, job.program, job.output_name,
                    stream == nullptr ? error : file_error(job.output));
    }
    if (look.kind == OUTPUT_DEVICE) {
        return finish_conversion(job, message, false) ? OUTPUT_DONE : OUTPUT_FAILED;
    }
    if (!finish_conversion(job, message, true)) {
        platform_remove_temporary(slot);
        return OUTPUT_FAILED;
    }
    error = platform_replace_with_temporary(place.folder, slot, place.leaf.text);
    if (error == 0 && rules.sync) {
        error = platform_sync_folder(place.folder);
    }
    return error == 0 ? OUTPUT_DONE : fail(message, job.program, job.output_name, error);
}

}  // namespace

OutputOutcome convert_output(const OutputRules& rules, OutputPlace& place, const char* input_name,
                             int input, int output, int slot, MessageLine& message,
                             long long& bytes) {
    bytes = 0;
    const NamesResult names = make_names(rules, place, input_name);
    if (names == NAMES_NO_MEMORY) {
        return fail(message, rules.program, input_name, ENOMEM);
    }
    if (names == NAMES_LEAVE_FOLDER) {
        add_failure(message, rules.program, input_name,
                    "Name has a '..' component: its output would leave the output folder");
        return OUTPUT_FAILED;
    }
    // The folder held stays held while the outputs share it.
    if (place.folder == nullptr || std::strcmp(place.held_path.text, place.folder_path.text) != 0) {
        int error = enter_folder(rules, place, place.folder_path.text);
        if (error == 0 &&
            (!clear(place.held_path) ||
             !append(place.held_path, place.folder_path.text, place.folder_path.length))) {
            error = ENOMEM;
        }
        if (error != 0) {
            if (place.folder != nullptr) {
                platform_close_output_folder(place.folder);
                place.folder = nullptr;
            }
            // Beside the input, its folder is the input's own.
            return fail(message, rules.program,
                        rules.output_folder == nullptr ? input_name : place.output_name.text,
                        error);
        }
    }
    if (rules.update && up_to_date(place, input_name)) {
        return OUTPUT_SKIPPED;
    }
    const Conversion job{input,         output,
                         input_name,    place.output_name.text,
                         rules.program, rules.sync && !rules.check};
    return rules.check ? check_output(job, place, message, bytes)
                       : write_output(rules, job, place, slot, message, bytes);
}

void end_place(OutputPlace& place) {
    if (place.folder != nullptr) {
        platform_close_output_folder(place.folder);
    }
    free_name(place.folder_path);
    free_name(place.held_path);
    free_name(place.output_name);
    free_name(place.leaf);
    place = OutputPlace{};
}
