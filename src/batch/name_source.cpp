#include "name_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_name.h"
#include "platform/file_error.h"
#include "platform/process.h"
#include "platform/walk.h"

bool reserve_name(NameBuffer& buffer, std::size_t count) {
    if (count < buffer.capacity && buffer.text != nullptr) {
        return true;
    }
    if (count >= SIZE_MAX / 2) {
        return false;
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

// Entries of a folder's listing read ahead at once at most, and bytes of
// their names: a folder of a thousand inputs and their old outputs is read
// in one part, which then tells which outputs are missing too.
constexpr int LISTING_MOST = 2048;
constexpr std::size_t LISTING_TEXT_MOST = std::size_t{64} * 1024;

// What read_input_name found.
enum InputResult : unsigned char {
    INPUT_NAME,
    INPUT_FAILED,
    INPUT_DONE,
};

// Appends to `text` `first` (`first_length` bytes), then with a `second` a
// '/' unless `first` ends with one, and `second`; then a NUL, which
// `text.length` does not count. Returns false when there is no memory.
bool append_joined(NameBuffer& text, const char* first, std::size_t first_length,
                   const char* second) {
    const std::size_t second_length = second != nullptr ? std::strlen(second) : 0;
    const bool separated =
        second == nullptr || (first_length > 0 && first[first_length - 1] == '/');
    const std::size_t length = first_length + (separated ? 0 : 1) + second_length;
    if (!reserve_name(text, text.length + length)) {
        return false;
    }
    char* at = text.text + text.length;
    std::memcpy(at, first, first_length);
    if (!separated) {
        at[first_length] = '/';
    }
    if (second != nullptr) {
        std::memcpy(at + length - second_length, second, second_length);
    }
    at[length] = 0;
    text.length += length;
    return true;
}

// Appends a name to `run`, joined as append_joined joins, with `error`
// (0 for a name to convert), `seen` and `mirrored` (RunName). Returns false
// when there is no memory.
bool add_to_run(NameRun& run, const char* first, std::size_t first_length, const char* second,
                int error, OutputSeen seen, std::size_t mirrored) {
    NameBuffer& text = run.text;
    const std::size_t start = text.length;
    if (!append_joined(text, first, first_length, second)) {
        return false;
    }
    run.names[run.count++] = RunName{.start = start,
                                     .length = text.length - start,
                                     .error = error,
                                     .seen = seen,
                                     .mirrored = mirrored};
    ++text.length;  // past the NUL, which stays
    return true;
}

// The share of `left` names that one of `jobs` jobs takes in a run: about
// half of its part, so that the runs shrink as the names dwindle and the
// jobs end together; at least 1, at most RUN_MOST.
int share_of(long long left, int jobs) {
    const long long share = left / (2 * static_cast<long long>(jobs > 0 ? jobs : 1));
    return share < 1 ? 1 : share > RUN_MOST ? RUN_MOST : static_cast<int>(share);
}

// The names of standard input already read and complete, counted up to
// `most`: those a run may take without waiting.
int input_names_ready(const NameSource& source, int most) {
    const char separator = source.null_separated ? 0 : '\n';
    int ready = 0;
    std::size_t at = source.input_next;
    while (ready < most && at < source.input_end) {
        const void* found = std::memchr(source.input + at, separator, source.input_end - at);
        const std::size_t end =
            found != nullptr
                ? static_cast<std::size_t>(static_cast<const char*>(found) - source.input)
                : source.input_end;
        if (found == nullptr && !source.input_ended) {
            break;
        }
        // A line of nothing but a carriage return is an empty one where
        // lines end in CR LF.
        const bool only_return = end == at + 1 && source.input[at] == '\r' &&
                                 !source.null_separated && platform_lines_end_in_return();
        ready += end > at && !only_return ? 1 : 0;
        at = end + 1;
    }
    return ready;
}

// Reads the next name of standard input into `name`. Returns INPUT_NAME;
// INPUT_DONE at the end of input, once interrupted while it waits (a name
// begun kept for the next call), or for a listing where standard input
// would wait (a name begun dropped); or INPUT_FAILED with `error` set,
// ERROR_NUL_IN_NAME for a line that holds a NUL byte.
InputResult read_input_name(NameSource& source, NameBuffer& name, int& error) {
    const char separator = source.null_separated ? 0 : '\n';
    if (source.input == nullptr) {
        source.input = static_cast<char*>(std::malloc(INPUT_CHUNK));
        if (source.input == nullptr) {
            error = ENOMEM;
            return INPUT_FAILED;
        }
    }
    // Each round takes one name, or passes over an empty one.
    name.length = 0;
    if (source.begun.length > 0) {
        if (!set_name(name, source.begun.text, source.begun.length)) {
            error = ENOMEM;
            return INPUT_FAILED;
        }
        source.begun.length = 0;
    }
    for (;;) {
        if (source.input_next == source.input_end && !source.input_ended) {
            const long got = source.listing
                                 ? platform_read_input_ready(source.input, INPUT_CHUNK, error)
                                 : platform_read_input(source.input, INPUT_CHUNK, error);
            if (got == INPUT_NOT_READY) {
                return INPUT_DONE;
            }
            if (got < 0) {
                return INPUT_FAILED;
            }
            if (got == 0 && !source.listing && platform_interrupted()) {
                // What was read of the name is the listing's to go on with.
                if (name.length > 0 && !set_name(source.begun, name.text, name.length)) {
                    error = ENOMEM;
                    return INPUT_FAILED;
                }
                return INPUT_DONE;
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
            return INPUT_FAILED;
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
            return INPUT_DONE;
        }
    }
    name.text[name.length] = 0;
    if (!source.null_separated && std::memchr(name.text, 0, name.length) != nullptr) {
        error = ERROR_NUL_IN_NAME;
        return INPUT_FAILED;
    }
    return INPUT_NAME;
}

// Opens a folder of a walk: the entry `entry` of `parent`, never through a
// link, its path `parent`'s joined with `entry`; or with no parent the
// folder `path` (`length` bytes), as given. Returns it, held once (for the
// walk); or nullptr with `error` set to an errno value.
WalkFolder* open_walk_folder(NameSource& source, const WalkFolder* parent, const char* entry,
                             const char* path, std::size_t length, int& error) {
    auto* opened = static_cast<WalkFolder*>(std::malloc(sizeof(WalkFolder)));
    if (opened == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    *opened = WalkFolder{};
    const bool named = parent != nullptr ? append_joined(opened->path, parent->path.text,
                                                         parent->path.length, entry)
                                         : set_name(opened->path, path, length);
    if (!named) {
        free_name(opened->path);
        std::free(opened);
        error = ENOMEM;
        return nullptr;
    }
    opened->folder = parent != nullptr ? platform_open_subfolder(parent->folder, entry, error)
                                       : platform_open_folder(opened->path.text, error);
    if (opened->folder == nullptr) {
        free_name(opened->path);
        std::free(opened);
        return nullptr;
    }
    opened->holders = 1;
    opened->serial = ++source.folders_entered;
    opened->mirrored = parent != nullptr ? parent->mirrored : 0;
    opened->shared = platform_folder_best_shared(opened->folder);
    return opened;
}

// Lets go of one hold on `folder`, closing and freeing it once nothing
// holds it.
void release_folder(WalkFolder* folder) {
    if (--folder->holders > 0) {
        return;
    }
    platform_close_folder(folder->folder);
    free_name(folder->path);
    free_name(folder->listing.text);
    std::free(folder->listing.entries);
    std::free(folder);
}

// Puts `folder` above the walks' folders.
void push_folder(NameSource& source, WalkFolder* folder) {
    folder->below = source.top;
    folder->above = nullptr;
    if (source.top != nullptr) {
        source.top->above = folder;
    }
    source.top = folder;
    ++source.folder_count;
}

// Takes `folder`, read to its end and handed out, off the walks' folders,
// letting go of the walk's hold on it.
void drop_folder(NameSource& source, WalkFolder* folder) {
    if (folder->above != nullptr) {
        folder->above->below = folder->below;
    } else {
        source.top = folder->below;
    }
    if (folder->below != nullptr) {
        folder->below->above = folder->above;
    }
    --source.folder_count;
    release_folder(folder);
}

// Appends an entry of `kind` to `listing`: the `length` bytes of `name`,
// with `error` for a failure. Returns false when there is no memory.
bool add_entry(Listing& listing, const char* name, std::size_t length, ListedKind kind, int error) {
    if (listing.count == listing.capacity) {
        const int capacity = listing.capacity < 64 ? 64 : listing.capacity * 2;
        auto* grown = static_cast<ListedEntry*>(std::realloc(
            listing.entries, static_cast<std::size_t>(capacity) * sizeof(ListedEntry)));
        if (grown == nullptr) {
            return false;
        }
        listing.entries = grown;
        listing.capacity = capacity;
    }
    NameBuffer& text = listing.text;
    if (!reserve_name(text, text.length + length)) {
        return false;
    }
    std::memcpy(text.text + text.length, name, length);
    text.text[text.length + length] = 0;
    listing.entries[listing.count++] =
        ListedEntry{.start = text.length, .error = error, .kind = kind, .seen = OUTPUT_UNSEEN};
    text.length += length + 1;
    listing.left += kind == LISTED_OUTPUT ? 0 : 1;
    return true;
}

// Marks each input of `listing` with what it showed at the input's output
// name: seen where it holds that name (kept as the input's own name, without
// the output's '3'); none where it is the folder's `whole` listing; unseen
// otherwise, or when there is no memory to look.
void mark_outputs(Listing& listing, bool whole) {
    int outputs = 0;
    for (int i = 0; i < listing.count; ++i) {
        outputs += listing.entries[i].kind == LISTED_OUTPUT ? 1 : 0;
    }
    const OutputSeen missing = whole ? OUTPUT_SEEN_NONE : OUTPUT_UNSEEN;
    int* sorted =
        outputs > 0
            ? static_cast<int*>(std::malloc(static_cast<std::size_t>(outputs) * sizeof(int)))
            : nullptr;
    const char* text = listing.text.text;
    const auto name_of = [&](int index) { return text + listing.entries[index].start; };
    if (sorted != nullptr) {
        int k = 0;
        for (int i = 0; i < listing.count; ++i) {
            if (listing.entries[i].kind == LISTED_OUTPUT) {
                sorted[k++] = i;
            }
        }
        std::sort(sorted, sorted + outputs,
                  [&](int a, int b) { return std::strcmp(name_of(a), name_of(b)) < 0; });
    }
    for (int i = 0; i < listing.count; ++i) {
        ListedEntry& entry = listing.entries[i];
        if (entry.kind != LISTED_INPUT) {
            continue;
        }
        if (outputs == 0) {
            entry.seen = missing;
        } else if (sorted == nullptr) {
            entry.seen = OUTPUT_UNSEEN;
        } else {
            const char* name = text + entry.start;
            const int* found = std::lower_bound(
                sorted, sorted + outputs, name,
                [&](int index, const char* key) { return std::strcmp(name_of(index), key) < 0; });
            entry.seen = found != sorted + outputs && std::strcmp(name_of(*found), name) == 0
                             ? OUTPUT_SEEN
                             : missing;
        }
    }
    std::free(sorted);
}

// Reads the next part of `folder`'s listing, from which the names handed
// out so far are gone: entries up to LISTING_MOST of them (or
// LISTING_TEXT_MOST bytes of names), up to the listing's end, or up to a
// subfolder, which is opened and put above the walk's folders, so that its
// names come after the part's and before the rest of the folder's. Returns
// 0, or ENOMEM with the folder's listing given up.
int read_listing(NameSource& source, WalkFolder& folder) {
    Listing& listing = folder.listing;
    listing.count = 0;
    listing.next = 0;
    listing.left = 0;
    listing.text.length = 0;
    const bool from_start = !folder.listed_any;
    bool whole = false;
    bool added = true;
    while (added && listing.count < LISTING_MOST && listing.text.length < LISTING_TEXT_MOST) {
        EntryKind kind = ENTRY_OTHER;
        int error = 0;
        const char* entry = platform_read_folder(folder.folder, kind, error);
        if (entry == nullptr) {
            folder.ended = true;
            added = error == 0 || add_entry(listing, "", 0, LISTED_FAILED, error);
            whole = error == 0 && from_start;
            break;
        }
        folder.listed_any = true;
        const std::size_t length = std::strlen(entry);
        if (kind == ENTRY_FOLDER) {
            WalkFolder* below = open_walk_folder(source, &folder, entry, nullptr, 0, error);
            if (below != nullptr) {
                push_folder(source, below);
                break;
            }
            added = add_entry(listing, entry, length, LISTED_FAILED, error);
        } else if (kind == ENTRY_FILE && ends_in_dt(entry)) {
            added = add_entry(listing, entry, length, LISTED_INPUT, 0);
        } else if (length > 4 && std::strcmp(entry + length - 4, ".dt3") == 0) {
            added = add_entry(listing, entry, length - 1, LISTED_OUTPUT, 0);
        }
    }
    if (!added) {
        folder.ended = true;
        return ENOMEM;
    }
    mark_outputs(listing, whole);
    return 0;
}

// True when `folder` has names read and not yet handed out.
bool has_names(const WalkFolder& folder) {
    return folder.listing.left > 0;
}

// True when `folder` has a listing left to read.
bool has_listing(const WalkFolder& folder) {
    return !folder.ended;
}

// The topmost of the walks' folders for which `wanted` holds, with
// `free_only` among those no run of which is out, or that are best shared.
// Returns it, or nullptr.
WalkFolder* topmost(const NameSource& source, bool (*wanted)(const WalkFolder&), bool free_only) {
    for (WalkFolder* folder = source.top; folder != nullptr; folder = folder->below) {
        if (wanted(*folder) && (!free_only || folder->workers == 0 || folder->shared)) {
            return folder;
        }
    }
    return nullptr;
}

// The walks' folders open at most before a job rather joins a busy folder
// than opens another: each holds a descriptor and a part of a listing.
constexpr int FOLDERS_MOST = 64;

// The folder the next run comes from: one no other job is in, by
// preference, and one whose names are read already before one to read. Past
// FOLDERS_MOST open folders, a busy folder's names come before a listing
// to read. `given` says whether names given (operands, standard input)
// remain, which come before a busy folder: nullptr is returned for them.
// Sets `done` when there is nothing anywhere.
WalkFolder* choose_folder(const NameSource& source, bool given, bool& done) {
    done = false;
    const bool roomy = source.folder_count < FOLDERS_MOST;
    WalkFolder* chosen = topmost(source, has_names, true);
    if (chosen == nullptr && roomy) {
        chosen = topmost(source, has_listing, true);
    }
    if (chosen == nullptr && given && roomy) {
        return nullptr;
    }
    if (chosen == nullptr) {
        chosen = topmost(source, has_names, false);
    }
    if (chosen == nullptr) {
        chosen = topmost(source, has_listing, false);
    }
    done = chosen == nullptr && !given;
    return chosen;
}

// Hands out the next names of `folder`, read already, into `run` for one of
// `jobs` jobs, holding the folder for them. A folder read to its end and
// handed out is taken off the walk's folders.
void deal(NameSource& source, WalkFolder& folder, NameRun& run, int jobs) {
    Listing& listing = folder.listing;
    const int share = jobs > 1 ? share_of(listing.left, jobs) : RUN_MOST;
    const NameBuffer& path = folder.path;
    ++folder.holders;
    ++folder.workers;
    run.folder = &folder;
    run.leaf = path.length + (path.length > 0 && path.text[path.length - 1] == '/' ? 0 : 1);
    while (run.count < share && listing.next < listing.count) {
        const ListedEntry& entry = listing.entries[listing.next];
        if (entry.kind != LISTED_OUTPUT) {
            const char* name = listing.text.text + entry.start;
            const bool own = entry.kind == LISTED_FAILED && *name == 0;
            if (!add_to_run(run, path.text, path.length, own ? nullptr : name, entry.error,
                            entry.seen, folder.mirrored)) {
                if (run.count > 0) {
                    break;
                }
                // No memory even for the name: it fails as one that cannot be read.
                run.names[run.count++] = RunName{.start = SIZE_MAX,
                                                 .length = 0,
                                                 .error = ENOMEM,
                                                 .seen = OUTPUT_UNSEEN,
                                                 .mirrored = 0};
            }
            --listing.left;
        }
        ++listing.next;
    }
    if (folder.ended && listing.left == 0) {
        drop_folder(source, &folder);
    }
}

// Adds a failure to `run`: `length` bytes of `name` and `error`; with no
// memory for the name, a failure with none.
void add_failure_to_run(NameRun& run, const char* name, std::size_t length, int error) {
    if (!add_to_run(run, name, length, nullptr, error, OUTPUT_UNSEEN, 0)) {
        run.names[run.count++] = RunName{
            .start = SIZE_MAX, .length = 0, .error = error, .seen = OUTPUT_UNSEEN, .mirrored = 0};
    }
}

// With recursion: starts the walk of `name` (`length` bytes) when it is a
// folder, its names mirrored from `mirrored` on, setting `walking`; a name
// that is no folder is left to convert. Returns 0; or an errno value:
// ENOMEM, the reason the name cannot be looked up (a missing name), or that
// of the folder's open.
int start_any_walk(NameSource& source, const char* name, std::size_t length, std::size_t mirrored,
                   bool& walking) {
    EntryKind kind = ENTRY_OTHER;
    int error = platform_file_kind(name, kind);
    walking = error == 0 && kind == ENTRY_FOLDER;
    if (error != 0 || !walking) {
        return error;
    }
    WalkFolder* root = open_walk_folder(source, nullptr, nullptr, name, length, error);
    if (root == nullptr) {
        return error;
    }
    root->mirrored = mirrored;
    push_folder(source, root);
    return 0;
}

// Adds the name given `name` (`length` bytes), an operand with `operand`,
// to `run`: with recursion, a folder starts a walk instead, setting
// `walking`, and an operand's names are mirrored from its mirror_start on.
void add_given(NameSource& source, NameRun& run, const char* name, std::size_t length, bool operand,
               bool& walking) {
    walking = false;
    // An operand ending in ".." has no mirror: -o refuses it.
    const long start = source.recursive && operand ? mirror_start(name) : 0;
    const std::size_t mirrored = start > 0 ? static_cast<std::size_t>(start) : 0;
    const int error =
        source.recursive ? start_any_walk(source, name, length, mirrored, walking) : 0;
    if (error != 0) {
        add_failure_to_run(run, name, length, error);
    } else if (!walking && !add_to_run(run, name, length, nullptr, 0, OUTPUT_UNSEEN, mirrored)) {
        add_failure_to_run(run, name, length, ENOMEM);
    }
}

// True once the names are to stop: after an interrupt, or while listing
// them after one, after a second, which then marks the listing stopped.
bool stopped(NameSource& source) {
    if (source.listing ? platform_interrupts() > 1 : platform_interrupted()) {
        source.listing_stopped = source.listing;
        return true;
    }
    return false;
}

// Takes names given (the operands, standard input) into `run`, up to the
// share of one of `jobs` jobs: the first one waited for, any other only when
// it is at hand. A folder of -r starts a walk instead, and ends the run.
void take_given(NameSource& source, NameRun& run, int jobs) {
    int share = 1;
    while (run.count < share && !stopped(source)) {
        bool walking = false;
        if (source.reading_input) {
            if (run.count > 0 && input_names_ready(source, 1) == 0) {
                return;
            }
            int error = 0;
            const InputResult read = read_input_name(source, source.line, error);
            if (read == INPUT_DONE && !source.input_ended && !source.listing) {
                // Interrupted: what is left is the listing's to read.
                return;
            }
            if (read == INPUT_DONE) {
                source.input_unread = !source.input_ended;
                source.reading_input = false;
                continue;
            }
            if (read == INPUT_FAILED && error != ERROR_NUL_IN_NAME) {
                source.reading_input = false;
                add_failure_to_run(run, "-", 1, error);
                return;
            }
            if (read == INPUT_FAILED) {
                add_failure_to_run(run, source.line.text, source.line.length, error);
            } else {
                add_given(source, run, source.line.text, source.line.length, false, walking);
            }
            if (run.count == 1 && jobs > 1) {
                share = share_of(1 + input_names_ready(source, 2 * jobs * RUN_MOST), jobs);
            }
        } else if (source.next_operand >= source.operand_count) {
            return;
        } else {
            const char* operand = source.operands[source.next_operand++];
            if (std::strcmp(operand, "-") == 0) {
                source.reading_input = true;
                continue;
            }
            add_given(source, run, operand, std::strlen(operand), true, walking);
            if (run.count == 1 && jobs > 1) {
                share = share_of(1 + source.operand_count - source.next_operand, jobs);
            } else if (run.count == 1) {
                share = RUN_MOST;
            }
        }
        if (walking) {
            return;
        }
    }
}

// Lets go of the folder of `run`, if any, and empties it.
void release_run(NameRun& run) {
    if (run.folder != nullptr) {
        --run.folder->workers;
        release_folder(run.folder);
    }
    run.folder = nullptr;
    run.leaf = 0;
    run.count = 0;
    run.text.length = 0;
}

}  // namespace

int next_run(NameSource& source, NameRun& run, int jobs) {
    release_run(run);
    while (run.count == 0 && !stopped(source)) {
        const bool given = source.reading_input || source.next_operand < source.operand_count;
        bool done = false;
        WalkFolder* folder = choose_folder(source, given, done);
        if (done) {
            break;
        }
        if (folder == nullptr) {
            take_given(source, run, jobs);
            continue;
        }
        if (!has_names(*folder)) {
            const int error = read_listing(source, *folder);
            if (error != 0) {
                add_failure_to_run(run, folder->path.text, folder->path.length, error);
            }
            if (!has_names(*folder)) {
                if (folder->ended) {
                    drop_folder(source, folder);
                }
                continue;
            }
        }
        deal(source, *folder, run, jobs);
    }
    return run.count;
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
    if (source.top != nullptr || reads_input_ahead(source) || (source.recursive && operands > 0)) {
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

void end_run(NameRun& run) {
    release_run(run);
    free_name(run.text);
}

void end_names(NameSource& source) {
    for (WalkFolder* folder = source.top; folder != nullptr;) {
        WalkFolder* below = folder->below;
        release_folder(folder);
        folder = below;
    }
    source.top = nullptr;
    source.folder_count = 0;
    free_name(source.line);
    free_name(source.begun);
    std::free(source.input);
    source.input = nullptr;
    source.input_next = 0;
    source.input_end = 0;
}
