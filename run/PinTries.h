#pragma once
// The PIN's try count as the command line gives it ("-t5", "--pin-tries 5").

#include <optional>
#include <string_view>

inline constexpr int kMinPinTries = 2;
inline constexpr int kMaxPinTries = 14;

// An integer as the try-count option takes it: optional leading blanks and
// sign, then decimal digits, or hexadecimal digits after "$", "x" or "0x"
// (either case); nothing may follow. Empty when the text is no such integer or
// does not fit 32 bits.
std::optional<int> ParseOptionInteger(std::string_view text);

// The try count when `text` is such an integer from 2 to 14.
std::optional<int> ParsePinTries(std::string_view text);
