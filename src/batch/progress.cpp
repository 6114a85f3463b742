#include "progress.h"

#include <cstdio>
#include <cstring>

#include "platform.h"

namespace {

// The line is first drawn after this long, then redrawn at most this often
// (milliseconds).
constexpr std::int64_t PROGRESS_AFTER = 1000;
constexpr std::int64_t PROGRESS_EVERY = 100;

// The widest line: its text, before it is cut to the terminal's width.
constexpr std::size_t PROGRESS_WIDEST = 160;

}  // namespace

Progress start_progress(bool shown) {
    return Progress{shown, platform_milliseconds(), 0, 0};
}

namespace {

// Writes `text` (`length` bytes) at the start of the line, and clears what
// is left of the line drawn before.
void put_line(Progress& progress, const char* text, std::size_t length) {
    // A carriage return, the text, then blanks over a line as wide, or the
    // erasing sequence with its NUL, and a carriage return.
    char line[2 * PROGRESS_WIDEST + 8];
    line[0] = '\r';
    std::memcpy(line + 1, text, length);
    std::size_t end = 1 + length;
    const char* erase = platform_erase_line_end();
    if (erase != nullptr) {
        const std::size_t erase_length = std::strlen(erase);
        std::memcpy(line + end, erase, erase_length + 1);
        end += erase_length;
    } else {
        // Blanks over the rest of the line before, which is no wider.
        for (std::size_t column = length; column < progress.drawn_width; ++column) {
            line[end++] = ' ';
        }
        if (length == 0) {
            line[end++] = '\r';
        }
    }
    (void)std::fwrite(line, 1, end, stderr);
    progress.drawn_width = length;
}

}  // namespace

void erase_progress(Progress& progress) {
    if (progress.drawn_width > 0) {
        put_line(progress, "", 0);
    }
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
    char line[PROGRESS_WIDEST + 1];
    int length = 0;
    if (counts.all_taken) {
        length = std::snprintf(line, sizeof line, "%s: %lld of %lld file%s", program,
                               counts.converted, counts.taken, counts.taken == 1 ? "" : "s");
    } else {
        length = std::snprintf(line, sizeof line, "%s: %lld file%s", program, counts.converted,
                               counts.converted == 1 ? "" : "s");
    }
    if (length > 0 && counts.failed > 0 && static_cast<std::size_t>(length) < sizeof line) {
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                ", %lld failed", counts.failed);
    }
    if (length > 0 && static_cast<std::size_t>(length) < sizeof line) {
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                ", %.1f MiB, %.1f MiB/s", mebibytes, mebibytes / seconds);
    }
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) {
        return;
    }
    auto width = static_cast<std::size_t>(length);
    // Never wider than the terminal, whose carriage return could not take a
    // wrapped line back; the last column is left free, since a terminal may
    // wrap once it is written.
    const int columns = platform_terminal_columns(stderr);
    if (columns > 1 && width > static_cast<std::size_t>(columns - 1)) {
        width = static_cast<std::size_t>(columns - 1);
    }
    put_line(progress, line, width);
}
