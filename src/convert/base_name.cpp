#include "base_name.h"

std::string base_name(int count, const char* const arguments[]) {
    std::string name;
    for (int i = 1; i < count; ++i) {
        if (i > 1) {
            name += ' ';
        }
        name += arguments[i];
    }
    return name;
}
