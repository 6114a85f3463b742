#include "folder_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "output_name.h"

namespace {

// Entries of a folder's listing read ahead at once at most, and bytes of
// their names: a folder of a thousand inputs and their old outputs is read
// in one part, which then tells which outputs are missing too.
constexpr int LISTING_MOST = 2048;
constexpr std::size_t LISTING_TEXT_MOST = std::size_t{64} * 1024;

// Opens a folder of a walk: the entry `entry` of `parent`, never through a
// link, its path `parent`'s joined with `entry`; or with no parent the
// folder `path` (`length` bytes), as given. Returns it, held once (for the
// walk); or nullptr with `error` set to an errno value.
WalkFolder* open_walk_folder(FolderWalk& walk, const WalkFolder* parent, const char* entry,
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
    opened->serial = ++walk.folders_entered;
    opened->mirrored = parent != nullptr ? parent->mirrored : 0;
    opened->shared = platform_folder_best_shared(opened->folder);
    return opened;
}

// Puts `folder` above the walks' folders.
void push_folder(FolderWalk& walk, WalkFolder* folder) {
    folder->below = walk.top;
    folder->above = nullptr;
    if (walk.top != nullptr) {
        walk.top->above = folder;
    }
    walk.top = folder;
    ++walk.folder_count;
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
    int sorted_count = 0;
    if (sorted != nullptr) {
        for (int i = 0; i < listing.count && sorted_count < outputs; ++i) {
            if (listing.entries[i].kind == LISTED_OUTPUT) {
                sorted[sorted_count++] = i;
            }
        }
        std::sort(sorted, sorted + sorted_count,
                  [&](int a, int b) { return std::strcmp(name_of(a), name_of(b)) < 0; });
    }
    int* const sorted_end = sorted + sorted_count;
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
                sorted, sorted_end, name,
                [&](int index, const char* key) { return std::strcmp(name_of(index), key) < 0; });
            entry.seen = found != sorted_end && std::strcmp(name_of(*found), name) == 0
                             ? OUTPUT_SEEN
                             : missing;
        }
    }
    std::free(sorted);
}

// True when `folder` has a listing left to read.
bool has_listing(const WalkFolder& folder) {
    return !folder.ended;
}

// The topmost of the walks' folders for which `wanted` holds, with
// `free_only` among those no run of which is out, or that are best shared.
// Returns it, or nullptr.
WalkFolder* topmost(const FolderWalk& walk, bool (*wanted)(const WalkFolder&), bool free_only) {
    for (WalkFolder* folder = walk.top; folder != nullptr; folder = folder->below) {
        if (wanted(*folder) && (!free_only || folder->workers == 0 || folder->shared)) {
            return folder;
        }
    }
    return nullptr;
}

// The walks' folders open at most before a job rather joins a busy folder
// than opens another: each holds a descriptor and a part of a listing.
constexpr int FOLDERS_MOST = 64;

}  // namespace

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

void drop_folder(FolderWalk& walk, WalkFolder* folder) {
    if (folder->above != nullptr) {
        folder->above->below = folder->below;
    } else {
        walk.top = folder->below;
    }
    if (folder->below != nullptr) {
        folder->below->above = folder->above;
    }
    --walk.folder_count;
    release_folder(folder);
}

int read_listing(FolderWalk& walk, WalkFolder& folder) {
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
            WalkFolder* below = open_walk_folder(walk, &folder, entry, nullptr, 0, error);
            if (below != nullptr) {
                push_folder(walk, below);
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

bool has_names(const WalkFolder& folder) {
    return folder.listing.left > 0;
}

WalkFolder* choose_folder(const FolderWalk& walk, bool given, bool& done) {
    done = false;
    const bool roomy = walk.folder_count < FOLDERS_MOST;
    WalkFolder* chosen = topmost(walk, has_names, true);
    if (chosen == nullptr && roomy) {
        chosen = topmost(walk, has_listing, true);
    }
    if (chosen == nullptr && given && roomy) {
        return nullptr;
    }
    if (chosen == nullptr) {
        chosen = topmost(walk, has_names, false);
    }
    if (chosen == nullptr) {
        chosen = topmost(walk, has_listing, false);
    }
    done = chosen == nullptr && !given;
    return chosen;
}

int start_walk(FolderWalk& walk, const char* path, std::size_t length, std::size_t mirrored) {
    int error = 0;
    WalkFolder* root = open_walk_folder(walk, nullptr, nullptr, path, length, error);
    if (root == nullptr) {
        return error;
    }
    root->mirrored = mirrored;
    push_folder(walk, root);
    return 0;
}

void end_walk(FolderWalk& walk) {
    for (WalkFolder* folder = walk.top; folder != nullptr;) {
        WalkFolder* below = folder->below;
        release_folder(folder);
        folder = below;
    }
    walk = FolderWalk{.top = nullptr, .folder_count = 0, .folders_entered = walk.folders_entered};
}
