/*
 * Reads a command line in one pass over its words, matching options against the caller's table and
 * packing operands to the front of the same array. A scan starts in scan_options; next_option is
 * then called until it returns OPTIONS_DONE, when words[1] to words[operands] hold the operands.
 * Between calls, `next` marks the word to read and `cluster` the letters left in a group of short
 * options. The same table also gives the names that an ambiguous prefix could mean and the help
 * text, both written into buffers of the caller that are never overrun.
 */
#include "options.h"

#include <cstdio>
#include <cstring>

OptionScan scan_options(int count, char** words) {
    // With `next` at 1 and `operands` at 0, words[0] is neither read nor overwritten.
    return OptionScan{.count = count,
                      .words = words,
                      .next = 1,
                      .cluster = nullptr,
                      .ended = false,
                      .operands = 0,
                      .short_word = {}};
}

namespace {

// The option of `specs` named `name` (`length` bytes), or its only one
// named by a prefix; OPTION_UNKNOWN when there is none, OPTION_AMBIGUOUS
// when it is a prefix of several.
int find_long(const OptionSpec* specs, int spec_count, const char* name, std::size_t length) {
    int found = OPTION_UNKNOWN;
    for (int i = 0; i < spec_count; ++i) {
        const char* long_name = specs[i].long_name;
        // An empty name, as in "--=1", has length 0 and so matches every long name.
        if (long_name == nullptr || std::strncmp(long_name, name, length) != 0) {
            continue;
        }
        // The first `length` bytes are equal, so this index is within the name. An exact match
        // wins even after longer names have matched: "--ver" picks "ver" although "version" came
        // first.
        if (long_name[length] == 0) {
            return i;
        }
        // A third match leaves OPTION_AMBIGUOUS as it is. The loop runs on, because an exact name
        // may still follow.
        found = found == OPTION_UNKNOWN ? i : OPTION_AMBIGUOUS;
    }
    return found;
}

// The length of the name in the long option `word` ("--ver=1": 3).
std::size_t long_name_length(const char* word) {
    const char* equals = std::strchr(word + 2, '=');
    return equals != nullptr ? static_cast<std::size_t>(equals - word - 2) : std::strlen(word + 2);
}

// The short option `letter` of `specs`, or -1.
int find_short(const OptionSpec* specs, int spec_count, char letter) {
    for (int i = 0; i < spec_count; ++i) {
        if (specs[i].short_name != 0 && specs[i].short_name == letter) {
            return i;
        }
    }
    return -1;
}

}  // namespace

int next_option(OptionScan& scan, const OptionSpec* specs, int spec_count, const char*& value,
                const char*& word) {
    value = nullptr;
    // Letters left over from the last call come before any new word.
    if (scan.cluster == nullptr) {
        for (;;) {
            if (scan.next >= scan.count) {
                return OPTIONS_DONE;
            }
            char* current = scan.words[scan.next++];
            // A lone "-" and an empty word are operands too.
            if (scan.ended || current[0] != '-' || current[1] == 0) {
                // The slot written has already been read, since `operands` stays below `next`. In
                // "prog -q a -j 4 b", "a" moves from 2 to 1 and "b" from 5 to 2.
                scan.words[++scan.operands] = current;
                continue;
            }
            if (current[1] != '-') {
                scan.cluster = current + 1;
                break;
            }
            if (current[2] == 0) {
                scan.ended = true;
                continue;
            }
            word = current;
            const std::size_t length = long_name_length(current);
            // The name ends at '=' or at the terminating NUL, so this byte can be read either way.
            const bool has_value = current[2 + length] == '=';
            const int found = find_long(specs, spec_count, current + 2, length);
            if (found < 0) {
                return found;
            }
            if (specs[found].value_name == nullptr) {
                return has_value ? OPTION_TAKES_NO_VALUE : found;
            }
            if (has_value) {
                // For "--jobs=4" the length is 4 and the value starts at byte 7. "--jobs=" gives
                // an empty value, not OPTION_NEEDS_VALUE.
                value = current + 2 + length + 1;
            } else if (scan.next < scan.count) {
                // The next word is taken whatever it looks like, even "--" or one that starts with
                // '-'.
                value = scan.words[scan.next++];
            } else {
                return OPTION_NEEDS_VALUE;
            }
            return found;
        }
    }
    const char letter = *scan.cluster++;
    // `word` will point into the scan itself, so it holds only until the next short option is read
    // and while the scan lives.
    scan.short_word[0] = '-';
    scan.short_word[1] = letter;
    scan.short_word[2] = 0;
    word = scan.short_word;
    const int found = find_short(specs, spec_count, letter);
    if (found < 0) {
        // The letters after an unknown one are dropped; the next call starts on a new word.
        scan.cluster = nullptr;
        return OPTION_UNKNOWN;
    }
    if (specs[found].value_name != nullptr) {
        // The rest of the cluster is the value, so "-0rj4" gives 0, then r, then j with "4".
        if (*scan.cluster != 0) {
            value = scan.cluster;
        } else if (scan.next < scan.count) {
            value = scan.words[scan.next++];
        } else {
            scan.cluster = nullptr;
            return OPTION_NEEDS_VALUE;
        }
        scan.cluster = nullptr;
        return found;
    }
    // Without this, the next call would take the terminating NUL for a letter.
    if (*scan.cluster == 0) {
        scan.cluster = nullptr;
    }
    return found;
}

int option_candidates(const OptionSpec* specs, int spec_count, const char* word, char* text,
                      int size) {
    // The match below is the one find_long makes, so an ambiguous word lists just the names that
    // made it so.
    const std::size_t length = long_name_length(word);
    int count = 0;
    int used = 0;
    text[0] = 0;
    for (int i = 0; i < spec_count; ++i) {
        const char* long_name = specs[i].long_name;
        if (long_name == nullptr || std::strncmp(long_name, word + 2, length) != 0) {
            continue;
        }
        const int written = std::snprintf(text + used, static_cast<std::size_t>(size - used),
                                          "%s--%s", count > 0 ? ", " : "", long_name);
        // Once a name is cut, `used` stays at size - 1 and later calls have room for the NUL
        // alone, while `count` goes on. With 12 bytes, "--verbose" uses 9; the next name needs 11
        // more, so `used` becomes 11.
        used = written < 0 || written >= size - used ? size - 1 : used + written;
        ++count;
    }
    return count;
}

namespace {

// The column where the help of an option starts.
constexpr std::size_t HELP_COLUMN = 20;

// Text written into `size` bytes at `text` (at least 1): what fits is kept,
// NUL-terminated, and `total` counts every byte appended.
struct HelpText {
    char* text;
    std::size_t size;
    std::size_t used;
    std::size_t total;
};

// Appends the `count` bytes at `bytes` to `help`, as far as they fit.
void append(HelpText& help, const char* bytes, std::size_t count) {
    help.total += count;
    // `used` never exceeds size - 1, so this cannot wrap below zero and the NUL has a place.
    const std::size_t room = help.size - 1 - help.used;
    const std::size_t taken = count < room ? count : room;
    std::memcpy(help.text + help.used, bytes, taken);
    help.used += taken;
    help.text[help.used] = 0;
}

// Appends spaces to `help` up to `column` of a line that has `width` columns.
void pad(HelpText& help, std::size_t width, std::size_t column) {
    for (; width < column; ++width) {
        append(help, " ", 1);
    }
}

}  // namespace

int write_option_help(const OptionSpec* specs, int spec_count, char* text, int size, int first,
                      int second) {
    HelpText help{.text = text, .size = static_cast<std::size_t>(size), .used = 0, .total = 0};
    text[0] = 0;
    for (int i = 0; i < spec_count; ++i) {
        const OptionSpec& spec = specs[i];
        char forms[64];
        const bool has_short = spec.short_name != 0;
        const bool has_value = spec.value_name != nullptr;
        // Blanks stand in for a missing short letter, so that the long names line up.
        const int width =
            std::snprintf(forms, sizeof forms, "  %c%c%c --%s%s%s", has_short ? '-' : ' ',
                          has_short ? spec.short_name : ' ', has_short ? ',' : ' ', spec.long_name,
                          has_value ? "=" : "", has_value ? spec.value_name : "");
        // Forms of 64 bytes or more are left out with their help, and not counted in the total.
        if (width <= 0 || static_cast<std::size_t>(width) >= sizeof forms) {
            continue;
        }
        append(help, forms, static_cast<std::size_t>(width));
        // Forms too long for their column have the help on the next line.
        if (static_cast<std::size_t>(width) + 2 > HELP_COLUMN) {
            append(help, "\n", 1);
            pad(help, 0, HELP_COLUMN);
        } else {
            pad(help, static_cast<std::size_t>(width), HELP_COLUMN);
        }
        char lines[512];
        // The help is the table's own text, a format made for the two numbers.
        (void)std::snprintf(lines, sizeof lines, spec.help, first, second);
        // Each piece gets its own newline, the last included: "a\nb" becomes "a", a newline, 20
        // spaces, "b", a newline.
        for (const char* line = lines;;) {
            const char* end = std::strchr(line, '\n');
            append(help, line,
                   end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line));
            append(help, "\n", 1);
            if (end == nullptr) {
                break;
            }
            pad(help, 0, HELP_COLUMN);
            line = end + 1;
        }
    }
    // A result of `size` or more tells the caller that the text was cut.
    return static_cast<int>(help.total);
}
