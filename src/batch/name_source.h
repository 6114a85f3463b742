// The names a batch converts, one at a time and never all held at once: the
// operands of the command line, names read from standard input, and with
// recursion the files named *.dt below each folder operand, found by a walk
// that holds one open folder per level, and each folder that a name being
// converted was found in until that name is released.
#pragma once

#include <cstddef>

#include "platform.h"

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

// A folder of a walk, held open by the walk while it reads the folder and
// by each name given out of it until that name is released (release_place),
// so that the name's files are opened in this very folder.
struct WalkFolder {
    PlatformFolder* folder;
    int holders;
    unsigned long long serial;  // this folder's number in its walks, from 1 on: never reused
};

// One level of a walk: its folder and the length of its path.
struct WalkLevel {
    WalkFolder* folder;
    std::size_t path_length;
};

// Where a name was found: for a name of a walk, the folder that holds it
// and the offset in the name of the entry's own name; for any other name,
// no folder and 0. For a name of an operand of -r, a folder's or its own,
// `mirrored` is the operand's mirror_start (output_name.h): where -o DIR
// starts to mirror its path; for any other, 0, the whole path.
struct NamePlace {
    WalkFolder* folder;
    std::size_t leaf;
    std::size_t mirrored;
};

// Where the names come from. Fill the first four fields and zero the rest.
struct NameSource {
    char** operands;  // the operands; "-" reads names from standard input
    int operand_count;
    bool null_separated;  // names on standard input end with a NUL, not a line break
    bool recursive;       // a folder operand stands for the *.dt files below it
    int next_operand;
    bool reading_input;  // the names come from standard input now
    WalkLevel* levels;   // the walk under way, `depth` levels deep
    int depth;
    int level_capacity;
    NameBuffer path;  // the path of the deepest level, then the entry found
    char* input;      // what was read of standard input and not yet taken
    std::size_t input_next;
    std::size_t input_end;
    bool input_ended;  // standard input has reached its end
    unsigned long long folders_entered;
    std::size_t walk_mirrored;  // NamePlace::mirrored of the names of the walk under way
    NameBuffer begun;           // a name of standard input begun when an interrupt came
    // After an interrupt, the names are read on for the list of those not
    // converted: `listing` is set then, and the listing ends early when
    // standard input would wait (`input_unread`) or a second interrupt came
    // (`listing_stopped`).
    bool listing;
    bool input_unread;
    bool listing_stopped;
};

// What next_name found.
enum NameResult : unsigned char {
    NAME_FOUND,   // a name to convert
    NAME_FAILED,  // a name that could not be read or walked, with its reason
    NAMES_DONE,   // no more names
};

// The next name of `source`, copied into `name` (`name.length` bytes and a
// NUL). For NAME_FAILED `error` is an errno value and `name` the folder that
// could not be read or "-" for standard input, whose names end there; or
// `error` is ERROR_NUL_IN_NAME and `name` the line read, NUL bytes and all,
// and the names go on. Empty names on standard input are passed over; a
// name from a walk is the folder's path, '/', and the entry's name. Once an
// interrupt has come (platform_interrupted), also while a name is awaited on
// standard input, returns NAMES_DONE, reading nothing more: unless
// `source.listing` is set, when it reads on, standard input only as far as
// it holds names now, until the names are done or a second interrupt comes
// (platform_interrupts).
// `place` is set for NAME_FOUND: a walk's folder in it is held for the
// caller, who lets it go with release_place once the name's files are
// closed; for any other result it is left empty.
NameResult next_name(NameSource& source, NameBuffer& name, NamePlace& place, int& error);

// Lets go of the folder of `place`, if any, closing it when nothing holds
// it any longer, and leaves `place` empty. Called as next_name is: one call
// at a time on a source.
void release_place(NamePlace& place);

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
