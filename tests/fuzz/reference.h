// An independent reference of the conversion, for the differential fuzzer:
// a plain token loop over a memory buffer, written from the format table and
// the end rules, sharing no code with the converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> reference_convert(const std::uint8_t* input, std::size_t size) {
    std::size_t position = 0;
    // Past the end a read gives 0x00 and the position stays.
    auto next = [&]() -> std::uint8_t { return position < size ? input[position++] : 0; };
    std::vector<std::uint8_t> output;
    output.reserve(size + 7);  // 7 bytes, or at most one more than the input
    for (int i = 0; i < 5; ++i) {
        output.push_back(next());
    }
    do {
        const std::uint8_t lead = next();
        if (lead <= 0x1F) {  // control code
            output.push_back(lead);
            output.push_back(next());
        } else if (lead >= 0x80 && lead <= 0x9F) {  // packed code: 100fffgg -> 10fff0gg
            const unsigned fff = (lead >> 2) & 0x7U;
            const unsigned gg = lead & 0x3U;
            output.push_back(static_cast<std::uint8_t>(0x80U | (fff << 3) | gg));
            output.push_back(next());
        } else if (lead >= 0xA0 && lead <= 0xBF) {  // short code
            output.push_back(static_cast<std::uint8_t>(0xC0U | (lead & 0x7U)));
            output.push_back(next());
        } else {  // plain byte
            output.push_back(lead);
        }
    } while (position < size);
    return output;
}
