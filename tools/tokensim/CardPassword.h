#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tokensim {

// The administrative card password: exactly 8 ASCII digits.
using CardPassword = std::array<std::uint8_t, 8>;

// Nothing unless `text` is exactly 8 ASCII digits.
std::optional<CardPassword> ParseCardPassword(std::string_view text);

}  // namespace tokensim
