// The walks of -r: the folders below each folder operand, read a part of a
// listing at a time. A walk keeps the folders it is reading open, each with
// the next part of its listing read ahead, its subfolders above it, so that
// a folder's files come before those of the subfolders met after them; a
// folder is held by the walk while it reads it and by each run of its names
// given out (name_source.h) until that run is released, so that those
// names' files are opened in this very folder. What is held at once is
// bounded: the folders being read and one part of a listing each.
#pragma once

#include <cstddef>

#include "name_buffer.h"
#include "platform/walk.h"

// What the listing of a walk's folder showed at the name of the output
// beside an input (NAME.dt3 for NAME.dt).
enum OutputSeen : unsigned char {
    OUTPUT_UNSEEN,     // not known: a name given, or a folder listed in parts
    OUTPUT_SEEN_NONE,  // the whole listing holds no entry of that name
    OUTPUT_SEEN,       // it holds one: an old output, or something in its place
};

// What an entry of a listing read ahead is.
enum ListedKind : unsigned char {
    LISTED_INPUT,   // a *.dt file, to be converted
    LISTED_OUTPUT,  // a *.dt3 entry of any kind, its name kept without the '3'
    LISTED_FAILED,  // a subfolder that could not be opened, or (no name) the listing's read
};

// One entry of a listing read ahead.
struct ListedEntry {
    std::size_t start;  // its name in Listing::text, NUL-ended
    int error;          // for LISTED_FAILED, an errno value
    ListedKind kind;
    OutputSeen seen;  // for LISTED_INPUT
};

// The part of a folder's listing read ahead and not yet handed out.
struct Listing {
    NameBuffer text;
    ListedEntry* entries;
    int count;
    int capacity;
    int next;  // the first entry not yet handed out
    int left;  // the entries from `next` on to hand out (inputs and failures)
};

// A folder of a walk. Its fields change under the lock of the names (one
// call at a time on a walk).
struct WalkFolder {
    PlatformFolder* folder;
    int holders;                // the walk while it reads the folder, and each run of it
    int workers;                // runs of it given out and not yet released
    unsigned long long serial;  // this folder's number in its walks, from 1 on: never reused
    NameBuffer path;            // the folder's path, as its names begin
    Listing listing;
    bool listed_any;       // entries have been read from its listing
    bool ended;            // its listing is read to the end
    bool shared;           // jobs had better share it than keep apart (platform_folder_best_shared)
    std::size_t mirrored;  // RunName::mirrored of its names
    WalkFolder* above;     // the walk's folder above it, pushed later, or nullptr
    WalkFolder* below;     // the one below it, or nullptr
};

// The folders being read by the walks of a batch, the last pushed on top.
// Zeroed, no walk.
struct FolderWalk {
    WalkFolder* top;
    int folder_count;
    unsigned long long folders_entered;
};

// Starts a walk of the folder `path` (`length` bytes), whose names -o
// mirrors from `mirrored` on: opens it and puts it on top of `walk`.
// Returns 0, or the errno value of its open (ENOMEM for no memory).
int start_walk(FolderWalk& walk, const char* path, std::size_t length, std::size_t mirrored);

// Reads the next part of `folder`'s listing in place of the part handed
// out: up to its end, a bounded count of entries, or a subfolder, which is
// opened and put on top of `walk`, or met as a failed entry. Returns 0; or
// ENOMEM with the folder's listing given up (`ended`).
int read_listing(FolderWalk& walk, WalkFolder& folder);

// True when `folder` has names read and not yet handed out.
bool has_names(const WalkFolder& folder);

// The folder of `walk` that the next run comes from: one no run is out of,
// or that is best shared, by preference, one with names read before one to
// read; past a bound of open folders a busy folder's names come before a
// listing to read. While names given remain (`given`), they come before a
// busy folder: nullptr then. Sets `done` when there is nothing anywhere.
WalkFolder* choose_folder(const FolderWalk& walk, bool given, bool& done);

// Takes `folder` off `walk`, letting go of the walk's hold on it.
void drop_folder(FolderWalk& walk, WalkFolder* folder);

// Lets go of one hold on `folder`, closing and freeing it once nothing
// holds it.
void release_folder(WalkFolder* folder);

// Takes every folder off `walk`: each is closed once no run holds it.
void end_walk(FolderWalk& walk);
