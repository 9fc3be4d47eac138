/*
 * Writes bytes as hex digits and reads them back, high half of each byte first in both directions.
 */
#include "HexText.h"

#include <optional>

std::string HexText(const uint8_t* data, std::size_t size, HexCase letters) {
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0F]);
    }
    return text;
}

namespace {

std::optional<uint8_t> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

}  // namespace

bool DecodeHex(std::string_view text, std::span<uint8_t> out) {
    // Settles the bounds for both digit reads in the loop; an odd length fails here, and empty
    // text passes only with an empty span.
    if (text.size() != out.size() * 2) {
        return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::optional<uint8_t> high = HexDigit(text[2 * i]);
        const std::optional<uint8_t> low = HexDigit(text[2 * i + 1]);
        if (!high || !low) {
            return false;
        }
        // For "3f", 3 << 4 is 48, and 48 | 15 gives 63; the shift works in int, hence the cast.
        out[i] = static_cast<uint8_t>(*high << 4 | *low);
    }
    return true;
}
