// The progress line of dt3conv-batch on standard error: the files converted
// (of how many, once known), those that failed, the bytes read and the rate,
// cut to the terminal's width, first drawn after a second and redrawn at
// most ten times a second, each time over the one before, and erased before
// any other line is written and at the end.
#pragma once

#include <cstddef>
#include <cstdint>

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
    long long taken;  // names taken so far
    bool all_taken;   // the names are used up: `taken` is the whole count
    long long bytes;  // bytes of the inputs done
};

// A progress line not drawn yet, for a run starting now, drawn at all only
// when `shown` holds.
Progress start_progress(bool shown);

// Draws the line of `program` with `counts` over the one on screen, when it
// is due; otherwise leaves the screen alone.
void draw_progress(Progress& progress, const ProgressCounts& counts, const char* program);

// Erases the line, if one is drawn.
void erase_progress(Progress& progress);
