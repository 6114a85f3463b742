// The names read from standard input: one a line, or each ended by a NUL
// byte, read a part at a time and never all held at once, each name whole
// however long.
#pragma once

#include <cstddef>

#include "name_buffer.h"

// Standard input as a source of names. Zeroed but for `null_separated`, it
// reads from the start.
struct InputNames {
    bool null_separated;  // names end with a NUL byte, not a line break
    char* part;           // the part read, taken up to `next`, of `end` bytes
    std::size_t next;
    std::size_t end;
    bool ended;        // standard input is read to its end
    NameBuffer begun;  // a name begun when an interrupt came, for a listing to go on with
};

// What read_input_name found.
enum InputResult : unsigned char {
    INPUT_NAME,
    INPUT_FAILED,
    INPUT_DONE,
};

// Reads the next name of `input` into `name`, passing over empty ones.
// Returns INPUT_NAME; INPUT_DONE at the end, once interrupted while it
// waits (the name begun kept), or with `ready_only` where a read would
// wait; or INPUT_FAILED with `error` set: ERROR_NUL_IN_NAME for a line that
// holds a NUL byte (`name` that line; the names go on), else a read's errno.
InputResult read_input_name(InputNames& input, bool ready_only, NameBuffer& name, int& error);

// The names of `input` read already and whole, counted up to `most`: those
// read_input_name gives without a read.
int input_names_ready(const InputNames& input, int most);

// True when `input` may give more names: not read to its end, or with a
// part not yet taken.
bool input_names_left(const InputNames& input);

// Frees what `input` holds.
void end_input_names(InputNames& input);
