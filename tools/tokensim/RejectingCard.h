#pragma once

#include "CardModel.h"

namespace tokensim {

// A card that presents an ATR and knows no instruction: every command gets 6D 00, or, made to
// accept everything, 90 00 (a card of another kind that would take whatever it is sent).
class RejectingCard final : public CardModel {
  public:
    explicit RejectingCard(Bytes atr, bool acceptAll = false);

    Bytes Atr() const override { return atr_; }
    Bytes Process(std::span<const std::uint8_t> command) override;
    // {"model":"none","atr":HEX,"apdus":N}
    std::string StateJson() const override;

  private:
    Bytes atr_;
    bool acceptAll_;
    std::uint64_t apdus_ = 0;
};

}  // namespace tokensim
