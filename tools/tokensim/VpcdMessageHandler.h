#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Bytes.h"
#include "CardModel.h"

namespace tokensim {

// The card side of the vpcd protocol: a one-byte message is a control message (power off,
// power on, reset, get ATR), anything longer is a command APDU for the card.
class VpcdMessageHandler {
  public:
    explicit VpcdMessageHandler(CardModel& card) : card_(card) {}

    // True for a command APDU, false for a control message (or an empty one).
    static bool IsCommand(std::span<const std::uint8_t> message) { return message.size() > 1; }

    // The payload to send back, or nothing when the message takes no answer.
    std::optional<Bytes> Handle(std::span<const std::uint8_t> message);

  private:
    CardModel& card_;
};

}  // namespace tokensim
