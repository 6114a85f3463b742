// The progress line of dt3conv-batch on standard error: the files converted
// (of how many, once known), those that failed, the bytes read and the rate,
// as many of them as the terminal's width holds, first drawn after a second
// and redrawn at most ten times a second, each time over the one before, and
// erased before any other line is written, while names are typed and at the
// end. While the total is unknown it counts "12 files", and a run with no
// failure has no field for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "message_line.h"

// The line as it stands on screen. Callers serialise every call on one
// Progress, as the batch does under the lock it holds for each line.
struct Progress {
    bool shown;               // a line may be drawn at all
    std::int64_t started;     // when the run started (platform_milliseconds)
    std::int64_t drawn_at;    // when the line was last drawn
    std::size_t drawn_width;  // columns of the line on screen, 0 for none
};

// The counts the line shows.
struct ProgressCounts {
    long long converted;
    long long failed;
    long long total;  // the names in all, once known; -1 before
    long long bytes;  // bytes of the inputs done
    bool typing;      // names are being read from a terminal: no line is drawn
};

// Writes into `line` (`size` bytes, at least 1) the progress line of
// `program` for `counts` after `seconds`, NUL-terminated, no wider than
// `widest` columns, whole fields left out from the end, then "PROGRAM: ":
// "PROGRAM: 12 of 3000 files, 1 failed, 12.0 MiB, 3.4 MiB/s". Returns its
// length; 0, `line` empty, when not even the count fits.
std::size_t format_progress(const ProgressCounts& counts, double seconds, const char* program,
                            std::size_t widest, char* line, std::size_t size);

// A progress line not drawn yet, for a run starting now, drawn at all only
// when `shown` holds.
Progress start_progress(bool shown);

// Draws the line of `program` with `counts` over the one on screen, when it
// is due, or erases it while names are typed; otherwise leaves the screen
// alone.
void draw_progress(Progress& progress, const ProgressCounts& counts, const char* program);

// Erases the line, if one is drawn.
void erase_progress(Progress& progress);

// What an interrupted run says of itself.
struct InterruptCounts {
    long long converted;  // with `check`, found to match
    long long failed;
    long long listed;  // names written to the list
    const char* list;  // --failed-names: the list's name, "-" for standard output; or nullptr
    bool list_whole;   // the list holds every name not converted
    bool check;
};

// Appends to `line` the line of `program` after an interrupt, for `counts`:
// "PROGRAM: Interrupted: 12 files converted, 3 not converted, listed in
// FILE"; with a list cut short, "..., listed in FILE, and more not read"
// and, like a run with no list, what converts the rest: "; run again with
// -u to convert the rest" (with --check, "to check the rest").
void add_interrupt_line(MessageLine& line, const InterruptCounts& counts, const char* program);
