/*
 * Renders bytes as hex text, with the single-byte and 16-bit forms built on the span form.
 */
#include "Hex.h"

namespace tokensim {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string Hex(std::uint8_t byte) {
    return Hex(std::span(&byte, 1));
}

std::string Hex(std::uint16_t word) {
    // High byte first whatever the host's byte order, so 0x3F00 gives "3F00".
    return Hex(static_cast<std::uint8_t>(word >> 8)) + Hex(static_cast<std::uint8_t>(word & 0xFF));
}

}  // namespace tokensim
