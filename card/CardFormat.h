#pragma once
// Numbers of the carrier's command format and of the PC/SC records that the
// card layer, the initialization scripts and the application all rely on.
// Each is written here once so that the layers cannot drift apart.

#include <cstddef>
#include <cstdint>

#include "WinPCSC.h"

// --- Codes --------------------------------------------------------------------------

// A PIN or unblock code travels as a block of this many bytes: its first bytes,
// then a fill byte up to the block's end; longer codes are cut.
inline constexpr std::size_t kCodeBlockSize = 8;
// The fill byte of the codes staged for a carrier. Commands that take the fill
// as an argument may be given another one.
inline constexpr uint8_t kStagedCodeFill = 0xFF;

// The try-counter byte of a key holds the number of tries in both of its 4-bit
// halves (n × 16 + n). The card interprets the halves; the program never splits
// the byte.
inline constexpr uint8_t TryCounterByte(int tries) {
    constexpr int kBothHalves = 0x11;
    return static_cast<uint8_t>(tries * kBothHalves);
}

// --- Status words ---------------------------------------------------------------------

// SW1 of every answer the card counts as success.
inline constexpr uint8_t kSw1Success = 0x90;
// The key or code is blocked: no tries are left.
inline constexpr uint16_t kSwBlocked = 0x6983;
// The file or application is not on the card; for a carrier under
// initialization that means a card of another type.
inline constexpr uint16_t kSwNotFound = 0x6A82;

// Whether a status word says the card carried out nothing: SW1 64 (execution
// error, memory unchanged) or 67 to 6F (the command was checked and refused).
// Any other answer, or none, may come from a command that changed the card.
inline constexpr bool RefusedWithoutEffect(uint16_t status) {
    const int sw1 = status >> 8;
    return sw1 == 0x64 || (sw1 >= 0x67 && sw1 <= 0x6F);
}

// --- ATR areas ------------------------------------------------------------------------

// Largest ATR a reader-state query hands to callers; longer ones report only
// their length.
inline constexpr int kMaxQueryAtr = 32;
// The ATR area a connection fills.
inline constexpr int kMaxConnectAtr = 64;
// The ATR array of the platform's reader-state record (33 bytes on pcsc-lite).
inline constexpr std::size_t kStateRecordAtr = sizeof(SCARD_READERSTATE::rgbAtr);
static_assert(kMaxQueryAtr <= static_cast<int>(kStateRecordAtr),
              "a reader-state query hands out no more than its record holds");
