/*
 * Turns a text argument into the ATR, the bytes a card answers a reset with. Two names give
 * built-in ones, and other text is read as hex and must be neither empty nor longer than
 * kMaxAtrSize. Bad text ends in std::invalid_argument, never in a partial result.
 */
#include "Atr.h"

#include <stdexcept>
#include <string>

namespace tokensim {

Bytes Kt521Atr() {
    return {0x3B, 0x98, 0x1F, 0x81, 0x31, 0xFE, 0x43, 0x30,
            0x5A, 0x55, 0x44, 0x00, 0x00, 0x00, 0x07, 0xF6};
}

Bytes Kt522Atr() {
    return {0x3B, 0x98, 0x1F, 0x81, 0x31, 0xFE, 0x43, 0x30,
            0x5A, 0x55, 0x44, 0x00, 0x00, 0x00, 0x10, 0xE1};
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

Bytes ParseHex(std::string_view text) {
    Bytes bytes;
    // -1 means no digit is waiting. For "3B" the 3 is held first, then 3 * 16 + 11 gives 0x3B.
    int pendingHighNibble = -1;
    for (char c : text) {
        // Separators are skipped even inside a byte, so "3 B" reads as "3B".
        if (c == ' ' || c == ':') {
            continue;
        }
        const int value = HexValue(c);
        if (value < 0) {
            throw std::invalid_argument(std::string("not a hex digit: '") + c + "'");
        }
        if (pendingHighNibble < 0) {
            pendingHighNibble = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(pendingHighNibble * 16 + value));
            pendingHighNibble = -1;
        }
    }
    if (pendingHighNibble >= 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return bytes;
}

Bytes AtrFromArgument(std::string_view argument) {
    if (argument == "kt521") {
        return Kt521Atr();
    }
    if (argument == "kt522") {
        return Kt522Atr();
    }
    // The names match only in lower case: "KT521" gets here and is refused at its K.
    Bytes atr = ParseHex(argument);
    if (atr.empty()) {
        // An empty answer to "get ATR" leaves the reader driver waiting for ever.
        throw std::invalid_argument("an ATR needs at least one byte");
    }
    if (atr.size() > kMaxAtrSize) {
        throw std::invalid_argument("an ATR has at most 33 bytes, this one has " +
                                    std::to_string(atr.size()));
    }
    return atr;
}

}  // namespace tokensim
