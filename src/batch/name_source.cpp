#include "name_source.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "output_name.h"
#include "platform/file_error.h"
#include "platform/process.h"
#include "platform/walk.h"

NameSource make_name_source(char** operands, int count, bool null_separated, bool recursive) {
    return NameSource{.operands = operands,
                      .operand_count = count,
                      .recursive = recursive,
                      .next_operand = 0,
                      .reading_input = false,
                      .input = InputNames{.null_separated = null_separated,
                                          .part = nullptr,
                                          .next = 0,
                                          .end = 0,
                                          .ended = false,
                                          .begun = NameBuffer{}},
                      .line = NameBuffer{},
                      .walk = FolderWalk{},
                      .listing = false,
                      .input_unread = false,
                      .listing_stopped = false};
}

namespace {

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
    run.leaf_start = path.length + (path.length > 0 && path.text[path.length - 1] == '/' ? 0 : 1);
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
        drop_folder(source.walk, &folder);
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
    const int error = platform_file_kind(name, kind);
    walking = error == 0 && kind == ENTRY_FOLDER;
    if (error != 0 || !walking) {
        return error;
    }
    return start_walk(source.walk, name, length, mirrored);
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
            if (run.count > 0 && input_names_ready(source.input, 1) == 0) {
                return;
            }
            int error = 0;
            const InputResult read =
                read_input_name(source.input, source.listing, source.line, error);
            if (read == INPUT_DONE && !source.input.ended && !source.listing) {
                // Interrupted: what is left is the listing's to read.
                return;
            }
            if (read == INPUT_DONE) {
                source.input_unread = !source.input.ended;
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
                share = share_of(1 + input_names_ready(source.input, 2 * jobs * RUN_MOST), jobs);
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
    run.leaf_start = 0;
    run.count = 0;
    run.text.length = 0;
}

}  // namespace

int next_run(NameSource& source, NameRun& run, int jobs) {
    release_run(run);
    while (run.count == 0 && !stopped(source)) {
        const bool given = source.reading_input || source.next_operand < source.operand_count;
        bool done = false;
        WalkFolder* folder = choose_folder(source.walk, given, done);
        if (done) {
            break;
        }
        if (folder == nullptr) {
            take_given(source, run, jobs);
            continue;
        }
        if (!has_names(*folder)) {
            const int error = read_listing(source.walk, *folder);
            if (error != 0) {
                add_failure_to_run(run, folder->path.text, folder->path.length, error);
            }
            if (!has_names(*folder)) {
                if (folder->ended) {
                    drop_folder(source.walk, folder);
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
    if (source.walk.top != nullptr || reads_input_ahead(source) ||
        (source.recursive && operands > 0)) {
        return -1;
    }
    return operands;
}

bool reads_input_ahead(const NameSource& source) {
    // Read to its end, with nothing left of it to take, it gives no more.
    if (source.reading_input && input_names_left(source.input)) {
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
    end_walk(source.walk);
    end_input_names(source.input);
    free_name(source.line);
}
