// The names a batch converts, taken a run at a time by the jobs: the
// operands of the command line, names read from standard input
// (input_names.h), and with recursion the files named *.dt below each
// folder operand, found by walks that hand out a run of a folder's names
// to one job at a time (folder_walk.h): a job keeps to a folder of its own
// while there is one, and joins a busy one only when there is none, so that
// an uneven tree stays balanced and a flat one still uses every job; where
// the file system does better so, the jobs share one folder instead. The
// names come in the order given, a walk's folder's files in its listing's
// order before those of the subfolders met after them; empty names on
// standard input are passed over, and a name of a walk is its folder's path,
// '/', and the entry's name.
#pragma once

#include <cstddef>

#include "folder_walk.h"
#include "input_names.h"
#include "name_buffer.h"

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
    WalkFolder* folder;      // the walk folder of every name, held; or nullptr
    std::size_t leaf_start;  // for a walk folder, where each name's entry in it starts
};

// Where the names come from (make_name_source).
struct NameSource {
    char** operands;  // the operands; "-" reads names from standard input
    int operand_count;
    bool recursive;  // a folder operand stands for the *.dt files below it
    int next_operand;
    bool reading_input;  // the names come from standard input now
    InputNames input;
    NameBuffer line;  // the last name read from standard input
    FolderWalk walk;
    // After an interrupt, the names are read on for the list of those not
    // converted: `listing` is set then, and the listing ends early when
    // standard input would wait (`input_unread`) or a second interrupt came
    // (`listing_stopped`).
    bool listing;
    bool input_unread;
    bool listing_stopped;
};

// A source of the `count` operands `operands`, nothing taken yet; names on
// standard input end with a NUL with `null_separated`, and a folder operand
// stands for the files below it with `recursive`.
NameSource make_name_source(char** operands, int count, bool null_separated, bool recursive);

// Lets go of the run in `run`, then takes the next names of `source` into
// it for one of `jobs` jobs, as many as keeps them balanced. Returns their
// count; 0 once there are none, or an interrupt came (with `listing`, a
// second: standard input is then read only as far as it holds names). A
// name with an `error` failed: a folder's path, "-", or a line with a NUL.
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
