// The names of the output that an input name gives: the one place that
// knows them, for the workers to ask. Beside the input, "a/b.dt" gives
// "a/b.dt3"; under -o DIR, the input's path below DIR: "DIR/a/b.dt3", and
// for "/x/c.dt" "DIR/x/c.dt3".
#pragma once

#include <cstddef>

#include "name_buffer.h"

// The names of one output: the folder it goes in (beside the input the
// input's folder as given, "" for the current one; under -o the folders
// below DIR joined by '/', "" for DIR itself), its name inside that folder,
// and its name as messages give it. Zeroed, no names yet.
struct OutputNames {
    NameBuffer folder_path;
    NameBuffer leaf;
    NameBuffer output_name;
    // Changes whenever folder_path does from one make_output_names to the
    // next, and with one that failed: a key for the folder held meanwhile.
    unsigned long long folder_generation;
    NameBuffer previous_folder;  // folder_path of the names before
};

// True when `name` ends in ".dt", as the names of inputs do.
bool ends_in_dt(const char* name);

// What make_output_names came to.
enum NamesResult : unsigned char {
    NAMES_MADE,
    NAMES_LEAVE_FOLDER,  // under -o, a ".." component
    NAMES_NO_MEMORY,
};

// Fills `names` for `input_name`, a name ending in ".dt", with the output
// beside it when `output_folder` is nullptr, else under that folder: the
// components of the name below its root, "." and empty ones passed over.
// Returns NAMES_MADE, `folder_generation` changed only for another folder;
// else the failure, `names` holding what was made so far.
NamesResult make_output_names(const char* output_folder, const char* input_name,
                              OutputNames& names);

// True when a component of `name` is "..", which under -o would lead out
// of DIR.
bool has_parent_component(const char* name);

// Where -o DIR starts to mirror the names below the operand `operand` of
// -r, as cp -r copies: from its last component, trailing separators passed
// over ("/data/archive/" gives "archive/..."; ".", or a root alone, puts
// what is below under DIR itself). Returns that offset in the operand and in
// each name below it (its length when nothing is kept); -1 for a last "..".
long mirror_start(const char* operand);

// Frees the names and leaves them empty.
void free_output_names(OutputNames& names);
