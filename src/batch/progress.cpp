#include "progress.h"

#include <cstdio>
#include <cstring>

#include "platform.h"

namespace {

// The line is first drawn after this long, then redrawn at most this often
// (milliseconds).
constexpr std::int64_t PROGRESS_AFTER = 1000;
constexpr std::int64_t PROGRESS_EVERY = 100;

}  // namespace

Progress start_progress(bool shown) {
    return Progress{shown, platform_milliseconds(), 0, 0};
}

void erase_progress(Progress& progress) {
    if (progress.drawn_width == 0) {
        return;
    }
    char blank[160];
    const std::size_t width =
        progress.drawn_width < sizeof blank - 2 ? progress.drawn_width : sizeof blank - 2;
    blank[0] = '\r';
    std::memset(blank + 1, ' ', width);
    blank[width + 1] = '\r';
    (void)std::fwrite(blank, 1, width + 2, stderr);
    progress.drawn_width = 0;
}

void draw_progress(Progress& progress, const ProgressCounts& counts, const char* program) {
    const std::int64_t now = platform_milliseconds();
    if (!progress.shown || now - progress.started < PROGRESS_AFTER ||
        now - progress.drawn_at < PROGRESS_EVERY) {
        return;
    }
    progress.drawn_at = now;
    const double mebibytes = static_cast<double>(counts.bytes) / 1048576.0;
    const double seconds = static_cast<double>(now - progress.started) / 1000.0;
    char line[160];
    int length = 0;
    if (counts.all_taken) {
        length = std::snprintf(line, sizeof line, "\r%s: %lld of %lld files, %.1f MiB, %.1f MiB/s",
                               program, counts.done, counts.taken, mebibytes, mebibytes / seconds);
    } else {
        length = std::snprintf(line, sizeof line, "\r%s: %lld files, %.1f MiB, %.1f MiB/s", program,
                               counts.done, mebibytes, mebibytes / seconds);
    }
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) {
        return;
    }
    auto width = static_cast<std::size_t>(length) - 1;
    // A shorter line covers what is left of the one before.
    while (width < progress.drawn_width && static_cast<std::size_t>(length) < sizeof line - 1) {
        line[length++] = ' ';
        ++width;
    }
    (void)std::fwrite(line, 1, static_cast<std::size_t>(length), stderr);
    progress.drawn_width = width;
}
