#pragma once
// Recognition of the two token models from a card's answer-to-reset.

#include <cstdint>

enum TNkiState : int32_t { nsNone = 0, nsAbsent = 1, nsUnknown = 2, nsBusy = 3, nsActive = 4 };

inline constexpr int32_t kSubtype521 = 521;
inline constexpr int32_t kSubtype522 = 522;

struct AtrClass {
    TNkiState state = nsUnknown;
    int32_t subtype = 0;  // 521 or 522 when state is nsActive, else 0
};

// Reads at most min(atrSize, 32) bytes of `atr`. An ATR longer than 32 bytes is
// reported by the reader query with its length only, so it is never a token.
AtrClass ClassifyAtrBytes(const uint8_t* atr, int32_t atrSize);
