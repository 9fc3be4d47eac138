/*
 * Parses the try count in two layers: a general integer reader walks the text once from left to
 * right, through blanks, sign, base prefix and digits, and a range check then narrows its result.
 */
#include "PinTries.h"

#include <limits>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    // The base decides last: 'a' is 10, a digit in base 16 but -1 in base 10.
    return v < base ? v : -1;
}

}  // namespace

std::optional<int> ParseOptionInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with nothing after it, such as "-" or "0x", is no number.
    if (i == text.size()) {
        return std::nullopt;
    }
    long long value = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * base + digit;
        // Tested after each digit, so the next multiplication cannot overflow long long. The extra
        // 1 lets 2147483648 through until the sign is applied, since -2147483648 fits an int.
        if (value > std::numeric_limits<int>::max() + 1LL) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<int> ParsePinTries(std::string_view text) {
    const std::optional<int> value = ParseOptionInteger(text);
    if (value && *value >= kMinPinTries && *value <= kMaxPinTries) {
        return value;
    }
    return std::nullopt;
}
