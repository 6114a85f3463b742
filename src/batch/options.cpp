#include "options.h"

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
            if (!specs[found].takes_value) {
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
    if (specs[found].takes_value) {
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
