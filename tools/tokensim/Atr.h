#pragma once

#include <string_view>

#include "Bytes.h"

namespace tokensim {

// ISO/IEC 7816-3 allows at most 33 bytes of answer-to-reset.
inline constexpr std::size_t kMaxAtrSize = 33;

// KT-521: T=1, historical bytes "0ZUD" 00 00 00 07, check byte F6.
Bytes Kt521Atr();

// KT-522: the KT-521 interface bytes with the historical bytes "0ZUD" 00 00 00 10
// (the KT-522 marker), so the last historical byte is 10 and the check byte E1:
//   3B 98 1F 81 31 FE 43 30 5A 55 44 00 00 00 10 E1
Bytes Kt522Atr();

// Hex digits with optional spaces, e.g. "3B 02 14 50" or "3B021450".
// Throws std::invalid_argument with the reason when the text is not whole bytes of hex.
Bytes ParseHex(std::string_view text);

// "kt521", "kt522" or a hex string of 1 to kMaxAtrSize bytes.
// Throws std::invalid_argument with the reason otherwise.
Bytes AtrFromArgument(std::string_view argument);

}  // namespace tokensim
