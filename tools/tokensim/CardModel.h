#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Bytes.h"

namespace tokensim {

// What a simulated card is, independent of how it is attached to a reader.
class CardModel {
  public:
    virtual ~CardModel() = default;

    // Never empty: the reader driver hangs on an empty answer to "get ATR".
    virtual Bytes Atr() const = 0;

    // One command APDU in, one response APDU (data and status word) out.
    virtual Bytes Process(std::span<const std::uint8_t> command) = 0;

    // Contact power and reset; a card loses its volatile state (selected files, verified
    // codes) on each of them.
    virtual void PowerOn() {}
    virtual void PowerOff() {}
    virtual void Reset() {}

    // What the card holds, as one line of JSON (see StateJson.h).
    virtual std::string StateJson() const = 0;
};

}  // namespace tokensim
