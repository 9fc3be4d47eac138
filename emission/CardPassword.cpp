// Reading and checking the administrative card password.

#include "CardPassword.h"

#include <algorithm>
#include <cstdlib>

#include "Wipe.h"

namespace {

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<CardPassword> CardPassword::FromText(std::string_view text) {
    if (text.size() != kCardPasswordLength ||
        !std::all_of(text.begin(), text.end(), IsAsciiDigit)) {
        return std::nullopt;
    }
    return CardPassword(text);
}

CardPassword::CardPassword(std::string_view digits) {
    std::copy_n(digits.begin(), digits_.size(), digits_.begin());
}

CardPassword::~CardPassword() {
    SecureWipe(digits_);
}

std::optional<CardPassword> CardPasswordFromEnvironment() {
    const char* value = std::getenv(kCardPasswordVariable);
    if (value == nullptr) {
        return std::nullopt;
    }
    return CardPassword::FromText(value);
}
