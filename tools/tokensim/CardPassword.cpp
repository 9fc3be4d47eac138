/*
 * Turns password text into the array the card compares, keeping each digit as its ASCII code, so
 * '7' is stored as 37 hex.
 */
#include "CardPassword.h"

namespace tokensim {

std::optional<CardPassword> ParseCardPassword(std::string_view text) {
    CardPassword password{};
    if (text.size() != password.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < password.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        password[i] = static_cast<std::uint8_t>(text[i]);
    }
    return password;
}

}  // namespace tokensim
