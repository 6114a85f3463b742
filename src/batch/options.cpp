#include "options.h"

#include <cstdio>
#include <cstring>

OptionScan scan_options(int count, char** words) {
    return OptionScan{count, words, 1, nullptr, false, 0, {}};
}

namespace {

// The option of `specs` named `name` (`length` bytes), or its only one
// named by a prefix; -1 when there is none, or several.
int find_long(const OptionSpec* specs, int spec_count, const char* name, std::size_t length) {
    int found = -1;
    for (int i = 0; i < spec_count; ++i) {
        const char* long_name = specs[i].long_name;
        if (long_name == nullptr || std::strncmp(long_name, name, length) != 0) {
            continue;
        }
        if (long_name[length] == 0) {
            return i;
        }
        found = found == -1 ? i : -2;
    }
    return found < 0 ? -1 : found;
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
    if (scan.cluster == nullptr) {
        for (;;) {
            if (scan.next >= scan.count) {
                return OPTIONS_DONE;
            }
            char* current = scan.words[scan.next++];
            if (scan.ended || current[0] != '-' || current[1] == 0) {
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
            const char* name = current + 2;
            const char* equals = std::strchr(name, '=');
            const std::size_t length =
                equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
            const int found = find_long(specs, spec_count, name, length);
            if (found < 0) {
                return OPTION_UNKNOWN;
            }
            if (specs[found].value_name == nullptr) {
                return equals == nullptr ? found : OPTION_TAKES_NO_VALUE;
            }
            if (equals != nullptr) {
                value = equals + 1;
            } else if (scan.next < scan.count) {
                value = scan.words[scan.next++];
            } else {
                return OPTION_NEEDS_VALUE;
            }
            return found;
        }
    }
    const char letter = *scan.cluster++;
    scan.short_word[0] = '-';
    scan.short_word[1] = letter;
    scan.short_word[2] = 0;
    word = scan.short_word;
    const int found = find_short(specs, spec_count, letter);
    if (found < 0) {
        scan.cluster = nullptr;
        return OPTION_UNKNOWN;
    }
    if (specs[found].value_name != nullptr) {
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
    if (*scan.cluster == 0) {
        scan.cluster = nullptr;
    }
    return found;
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
    HelpText help{text, static_cast<std::size_t>(size), 0, 0};
    text[0] = 0;
    for (int i = 0; i < spec_count; ++i) {
        const OptionSpec& spec = specs[i];
        char forms[64];
        const bool has_short = spec.short_name != 0;
        const bool has_value = spec.value_name != nullptr;
        const int width =
            std::snprintf(forms, sizeof forms, "  %c%c%c --%s%s%s", has_short ? '-' : ' ',
                          has_short ? spec.short_name : ' ', has_short ? ',' : ' ', spec.long_name,
                          has_value ? "=" : "", has_value ? spec.value_name : "");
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
    return static_cast<int>(help.total);
}
