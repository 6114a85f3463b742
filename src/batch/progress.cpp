#include "progress.h"

#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "platform/terminal.h"

namespace {

// The line is first drawn after this long, then redrawn at most this often
// (milliseconds).
constexpr std::int64_t PROGRESS_AFTER = 1000;
constexpr std::int64_t PROGRESS_EVERY = 100;

// The widest line: its text, before it is cut to the terminal's width.
constexpr std::size_t PROGRESS_WIDEST = 160;

}  // namespace

Progress start_progress(bool shown) {
    return Progress{
        .shown = shown, .started = platform_milliseconds(), .drawn_at = 0, .drawn_width = 0};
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

std::size_t format_progress(const ProgressCounts& counts, double seconds, const char* program,
                            std::size_t widest, char* line, std::size_t size) {
    // The fields, most needed first: the count, the failures, the bytes and
    // the rate.
    constexpr int FIELDS = 4;
    char fields[FIELDS][64] = {};
    if (counts.total >= 0) {
        (void)std::snprintf(fields[0], sizeof fields[0], "%lld of %lld file%s", counts.converted,
                            counts.total, counts.total == 1 ? "" : "s");
    } else {
        (void)std::snprintf(fields[0], sizeof fields[0], "%lld file%s", counts.converted,
                            counts.converted == 1 ? "" : "s");
    }
    if (counts.failed > 0) {
        (void)std::snprintf(fields[1], sizeof fields[1], "%lld failed", counts.failed);
    }
    const double mebibytes = static_cast<double>(counts.bytes) / 1048576.0;
    (void)std::snprintf(fields[2], sizeof fields[2], "%.1f MiB", mebibytes);
    (void)std::snprintf(fields[3], sizeof fields[3], "%.1f MiB/s",
                        seconds > 0 ? mebibytes / seconds : 0.0);
    widest = widest < size - 1 ? widest : size - 1;
    const std::size_t prefix = std::strlen(program) + 2;
    // The fields that fit, the count's first: `kept` of them.
    std::size_t width = std::strlen(fields[0]);
    int kept = 1;
    for (int i = 1; i < FIELDS; ++i) {
        const std::size_t field = std::strlen(fields[i]);
        if (field == 0) {
            continue;
        }
        if (prefix + width + 2 + field > widest) {
            break;
        }
        width += 2 + field;
        kept = i + 1;
    }
    const bool named = prefix + width <= widest;
    line[0] = 0;
    if (width > widest) {
        return 0;
    }
    std::size_t length = 0;
    if (named) {
        length = static_cast<std::size_t>(std::snprintf(line, size, "%s: ", program));
    }
    for (int i = 0; i < kept; ++i) {
        if (fields[i][0] == 0) {
            continue;
        }
        length += static_cast<std::size_t>(
            std::snprintf(line + length, size - length, "%s%s", i > 0 ? ", " : "", fields[i]));
    }
    return length;
}

void draw_progress(Progress& progress, const ProgressCounts& counts, const char* program) {
    if (counts.typing) {
        // Drawn over what is being typed, it would hide it.
        erase_progress(progress);
        return;
    }
    const std::int64_t now = platform_milliseconds();
    if (!progress.shown || now - progress.started < PROGRESS_AFTER ||
        now - progress.drawn_at < PROGRESS_EVERY) {
        return;
    }
    progress.drawn_at = now;
    // Never wider than the terminal, whose carriage return could not take a
    // wrapped line back; the last column is left free, since a terminal may
    // wrap once it is written.
    const int columns = platform_terminal_columns(stderr);
    const std::size_t widest =
        columns > 1 && static_cast<std::size_t>(columns - 1) < PROGRESS_WIDEST
            ? static_cast<std::size_t>(columns - 1)
            : PROGRESS_WIDEST;
    char line[PROGRESS_WIDEST + 1];
    const double seconds = static_cast<double>(now - progress.started) / 1000.0;
    const std::size_t length = format_progress(counts, seconds, program, widest, line, sizeof line);
    if (length > 0) {
        put_line(progress, line, length);
    } else {
        erase_progress(progress);
    }
}

void add_interrupt_line(MessageLine& line, const InterruptCounts& counts, const char* program) {
    const char* done = counts.check ? "matched" : "converted";
    char text[160];
    (void)std::snprintf(text, sizeof text, "%s: Interrupted: %lld file%s %s", program,
                        counts.converted, counts.converted == 1 ? "" : "s", done);
    add_text(line, text);
    if (counts.list != nullptr) {
        (void)std::snprintf(text, sizeof text, ", %lld not %s, listed ", counts.listed, done);
        add_text(line, text);
        if (std::strcmp(counts.list, "-") == 0) {
            add_text(line, "on standard output");
        } else {
            add_text(line, "in ");
            add_name(line, counts.list);
        }
        if (counts.list_whole) {
            return;
        }
        add_text(line, ", and more not read");
    } else if (counts.failed > 0) {
        (void)std::snprintf(text, sizeof text, ", %lld failed", counts.failed);
        add_text(line, text);
    }
    add_text(line, counts.check ? "; run again to check the rest"
                                : "; run again with -u to convert the rest");
}
