#include "output_name.h"

#include <cstring>

bool make_output_name(const char* input, NameBuffer& output) {
    const std::size_t length = std::strlen(input);
    if (!reserve_name(output, length + 1)) {
        return false;
    }
    std::memcpy(output.text, input, length);
    output.text[length] = '3';
    output.text[length + 1] = 0;
    output.length = length + 1;
    return true;
}
