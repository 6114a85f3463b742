/*
 * Derives an output's folder, leaf and full name from an input name by text alone, splitting it at
 * the platform's separators. make_output_names sets the last folder path aside, builds the new
 * names, and raises a generation number unless the path came out the same, so that a caller can
 * keep a folder open while the number stands still. The buffers in OutputNames are used again from
 * call to call until free_output_names. The other functions examine names without changing them.
 */
#include "output_name.h"

#include <cstring>
#include <utility>

#include "platform/walk.h"

bool ends_in_dt(const char* name) {
    const std::size_t length = std::strlen(name);
    // The length test keeps the pointer from falling before the start of a short name. ".dt" by
    // itself passes.
    return length >= 3 && std::strcmp(name + length - 3, ".dt") == 0;
}

namespace {

// True when the `size` bytes at `component` are "..".
bool is_parent(const char* component, std::size_t size) {
    return size == 2 && component[0] == '.' && component[1] == '.';
}

}  // namespace

bool has_parent_component(const char* name) {
    const char* next = name + platform_root_length(name);
    for (;;) {
        std::size_t size = 0;
        while (next[size] != 0 && !platform_is_separator(next[size])) {
            ++size;
        }
        if (is_parent(next, size)) {
            return true;
        }
        if (next[size] == 0) {
            return false;
        }
        // The byte stepped over is a separator, never the NUL. Doubled separators give components
        // of size 0, which pass.
        next += size + 1;
    }
}

long mirror_start(const char* operand) {
    const std::size_t root = platform_root_length(operand);
    const std::size_t length = std::strlen(operand);
    std::size_t end = length;
    // Stopping at the root leaves a root alone with an empty last component.
    while (end > root && platform_is_separator(operand[end - 1])) {
        --end;
    }
    std::size_t start = end;
    while (start > root && !platform_is_separator(operand[start - 1])) {
        --start;
    }
    const std::size_t size = end - start;
    if (is_parent(operand + start, size)) {
        return -1;
    }
    // With a root of one byte, "/data/archive/" has `end` 13 and `start` 6, so names are kept from
    // "archive". For "x/." the whole length, 3, is returned.
    const bool nothing_kept = size == 0 || (size == 1 && operand[start] == '.');
    return static_cast<long>(nothing_kept ? length : start);
}

namespace {

// Fills `names` for `input_name` as make_output_names does, leaving the
// folder's generation to it.
NamesResult fill_output_names(const char* output_folder, const char* input_name,
                              OutputNames& names) {
    NameBuffer& folder = names.folder_path;
    // The appends below add to what the buffers hold, so the last call's names must go first.
    if (!set_name(folder, "", 0) || !set_name(names.leaf, "", 0) ||
        !set_name(names.output_name, "", 0)) {
        return NAMES_NO_MEMORY;
    }
    const std::size_t length = std::strlen(input_name);
    bool made = true;
    if (output_folder == nullptr) {
        std::size_t leaf = length;
        while (leaf > 0 && !platform_is_separator(input_name[leaf - 1])) {
            --leaf;
        }
        // "/a.dt" is in the root folder, "a/b.dt" in "a".
        const std::size_t kept = leaf > 1 ? leaf - 1 : leaf;
        made = append_name(folder, input_name, kept) &&
               append_name(names.leaf, input_name + leaf, length - leaf) &&
               append_name(names.output_name, input_name, length);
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
            // Tested before the component is used, and for the last one too; the folder may by
            // then hold earlier components.
            if (is_parent(next, size)) {
                return NAMES_LEAVE_FOLDER;
            }
            if (last) {
                made = append_name(names.leaf, next, size);
            } else if (size > 0 && !(size == 1 && next[0] == '.')) {
                // The joint is '/' whatever separator the input used, and open_folder_below_root
                // splits the path at '/' again. "x//./y/c.dt" gives the folder "x/y".
                made = (folder.length == 0 || append_name(folder, "/", 1)) &&
                       append_name(folder, next, size);
            }
            next += last ? size : size + 1;
        }
        const std::size_t dir_length = std::strlen(output_folder);
        // A folder given as "out/" gets no second separator. The leaf is copied here still without
        // its "3".
        made = made && append_name(names.output_name, output_folder, dir_length) &&
               (dir_length > 0 && platform_is_separator(output_folder[dir_length - 1])
                    ? true
                    : append_name(names.output_name, "/", 1)) &&
               append_name(names.output_name, folder.text, folder.length) &&
               (folder.length == 0 || append_name(names.output_name, "/", 1)) &&
               append_name(names.output_name, names.leaf.text, names.leaf.length);
    }
    // Both branches arrive with the input's ending, so each name gets its "3" once: "c.dt" becomes
    // "c.dt3".
    made = made && append_name(names.leaf, "3", 1) && append_name(names.output_name, "3", 1);
    return made ? NAMES_MADE : NAMES_NO_MEMORY;
}

}  // namespace

NamesResult make_output_names(const char* output_folder, const char* input_name,
                              OutputNames& names) {
    // The folder's path before is kept to compare, its memory to be filled
    // next time.
    std::swap(names.previous_folder, names.folder_path);
    const NamesResult result = fill_output_names(output_folder, input_name, names);
    const NameBuffer& folder = names.folder_path;
    const NameBuffer& previous = names.previous_folder;
    // The paths are compared as text: "a/y.dt" after "a/x.dt" keeps the generation, "./a/y.dt"
    // raises it. `output_folder` is not compared, so one OutputNames must stay with one output
    // folder.
    const bool same =
        result == NAMES_MADE && folder.length == previous.length &&
        (folder.length == 0 || std::memcmp(folder.text, previous.text, folder.length) == 0);
    // A failure counts as a change, since the path may be only partly built.
    if (!same) {
        ++names.folder_generation;
    }
    return result;
}

void free_output_names(OutputNames& names) {
    free_name(names.folder_path);
    free_name(names.leaf);
    free_name(names.output_name);
    free_name(names.previous_folder);
    // The generation returns to 0 and could match an old key, so a folder held under one must be
    // dropped as well, as end_place does.
    names = OutputNames{};
}
