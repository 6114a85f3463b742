// The names a batch converts, taken a run at a time by the jobs: the
// operands of the command line, names read from standard input, and with
// recursion the files named *.dt below each folder operand. A walk keeps
// the folders it is reading open, each with the next part of its listing
// read ahead, and hands out a run of a folder's names to one job at a time:
// a job keeps to a folder of its own while there is one, and joins a busy
// one (a run of it) only when there is none, so that an uneven tree stays
// balanced and a flat one still uses every job; where the file system does
// better so, the jobs share one folder instead. What is held at once is
// bounded: the folders being read and one part of a listing each.
#pragma once

#include <cstddef>

#include "platform/file_io.h"

// A name, NUL-terminated, in memory from malloc that grows as needed.
struct NameBuffer {
    char* text;
    std::size_t length;
    std::size_t capacity;
};

// Makes room for `count` bytes and a NUL in `buffer`. Returns false when
// there is no memory.
bool reserve_name(NameBuffer& buffer, std::size_t count);

// True when `name` ends in ".dt", the names of inputs.
bool ends_in_dt(const char* name);

// Frees `buffer` and leaves it empty.
void free_name(NameBuffer& buffer);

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

// A folder of a walk, held open while the walk reads it and by each run of
// names given out of it until the run is released, so that those names'
// files are opened in this very folder. Its fields change under the
// source's lock (one call at a time on a source).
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
    WalkFolder* above;     // the walks' folder above it, pushed later, or nullptr
    WalkFolder* below;     // the one below it, or nullptr
};

// The most names in one run.
inline constexpr int RUN_MOST = 32;

// One name of a run.
struct RunName {
    std::size_t start;   // in NameRun::text, NUL-ended
    std::size_t length;  // bytes, NUL bytes of a failed line included
    int error;           // 0 for a name to convert; else why the name failed (next_run)
    OutputSeen seen;
    // For a name of an operand of -r, a folder's or its own, the operand's
    // mirror_start (output_name.h): where -o DIR starts to mirror its path;
    // for any other, 0, the whole path.
    std::size_t mirrored;
};

// Names taken at once by one job: of one walk folder, or none of a walk.
struct NameRun {
    NameBuffer text;
    RunName names[RUN_MOST];
    int count;
    WalkFolder* folder;  // the walk folder of every name, held; or nullptr
    std::size_t leaf;    // for a walk folder, the offset in each name of the entry's own name
};

// Where the names come from. Fill the first four fields and zero the rest.
struct NameSource {
    char** operands;  // the operands; "-" reads names from standard input
    int operand_count;
    bool null_separated;  // names on standard input end with a NUL, not a line break
    bool recursive;       // a folder operand stands for the *.dt files below it
    int next_operand;
    bool reading_input;  // the names come from standard input now
    WalkFolder* top;     // the walks' folders being read, each one's subfolders above it
    int folder_count;
    NameBuffer line;  // the last name read from standard input
    char* input;      // what was read of standard input and not yet taken
    std::size_t input_next;
    std::size_t input_end;
    bool input_ended;  // standard input has reached its end
    unsigned long long folders_entered;
    NameBuffer begun;  // a name of standard input begun when an interrupt came
    // After an interrupt, the names are read on for the list of those not
    // converted: `listing` is set then, and the listing ends early when
    // standard input would wait (`input_unread`) or a second interrupt came
    // (`listing_stopped`).
    bool listing;
    bool input_unread;
    bool listing_stopped;
};

// Lets go of the run in `run`, then takes the next names of `source` into
// it for one of `jobs` jobs, as many as keeps the jobs balanced (fewer as
// the names left dwindle). Returns the names taken, 0 once there are none
// or an interrupt has come (platform_interrupted), also while a name is
// awaited on standard input: unless `source.listing` is set, when it reads
// on, standard input only as far as it holds names now, until the names are
// done or a second interrupt comes (platform_interrupts). A name with an `error` failed: a folder
// that could not be read or walked (its path), standard input ("-", whose names end there), or
// ERROR_NUL_IN_NAME for a line read that holds a NUL byte (the line, NUL bytes and all; the names
// go on). Empty names on standard input are passed over; a name from a walk is the folder's path,
// '/', and the entry's name. The order is that of the names given, each folder's files (in the
// listing's order) before the subfolders met after them; with several jobs, runs of different
// folders go to different jobs.
int next_run(NameSource& source, NameRun& run, int jobs);

// Lets go of the run in `run`, if any, and frees its memory. Called as
// next_run is: one call at a time on a source.
void end_run(NameRun& run);

// The operands of `source` not yet taken, "-" left out: the names known
// but not yet converted, for a run that ends before its names do.
long long operands_left(const NameSource& source);

// The names `source` has still to give, once that is known: when no walk is
// under way, standard input has been read to its end, and no operand left
// is "-" or, with recursion, any at all (it may be a folder). Returns -1
// while it is not known.
long long names_still_to_come(const NameSource& source);

// True when `source` reads names from standard input now, or will when it
// reaches an operand left ("-").
bool reads_input_ahead(const NameSource& source);

// Closes what `source` holds open and frees its memory.
void end_names(NameSource& source);
