// The rules of the token stream that both formats share: the header's length,
// which lead bytes take an operand and what each lead byte becomes.
//
// A ".dt" or ".dt3" file is HEADER_LENGTH opaque bytes followed by tokens. A
// token is a lead byte, followed by one operand byte when the lead lies in
// 0x00-0x1F (control code), 0x80-0x9F (packed code) or 0xA0-0xBF (short code).
// Packed codes 100fffgg become 10fff0gg, short codes become 0xC0 + their low
// three bits; every other lead byte and every operand is copied.
#pragma once

inline constexpr int HEADER_LENGTH = 5;

// The first lead byte of each range, as the lead bytes are classified; the
// control codes, 0x00-0x1F, come below the first.
inline constexpr unsigned char FIRST_PLAIN = 0x20;   // 0x20-0x7F: plain bytes
inline constexpr unsigned char FIRST_PACKED = 0x80;  // 0x80-0x9F: packed codes
inline constexpr unsigned char FIRST_SHORT = 0xA0;   // 0xA0-0xBF: short codes
inline constexpr unsigned char FIRST_HIGH = 0xC0;    // 0xC0-0xFF: plain bytes

// What the next byte of the token stream is.
enum TokenState : unsigned char {
    NEXT_IS_LEAD = 0,
    NEXT_IS_OPERAND = 1,
};

// Returns the output lead byte for the input lead byte `lead`.
constexpr unsigned char rewrite_lead(unsigned char lead) {
    if (lead < FIRST_PLAIN) {
        return lead;  // control code
    }
    if (lead < FIRST_PACKED) {
        return lead;  // plain byte
    }
    if (lead < FIRST_SHORT) {
        return static_cast<unsigned char>(0x80 + ((lead & 0x1C) << 1) + (lead & 0x03));
    }
    if (lead < FIRST_HIGH) {
        return static_cast<unsigned char>(0xC0 + (lead & 0x07));
    }
    return lead;  // plain byte
}

// True when a token with lead byte `lead` carries an operand byte.
constexpr bool takes_operand(unsigned char lead) {
    return lead < FIRST_PLAIN || (lead >= FIRST_PACKED && lead < FIRST_HIGH);
}
