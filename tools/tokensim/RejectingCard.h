#pragma once

#include "CardModel.h"

namespace tokensim {

// A card that presents an ATR and knows no instruction: every command gets 6D 00.
class RejectingCard final : public CardModel {
  public:
    explicit RejectingCard(Bytes atr);

    Bytes Atr() const override { return atr_; }
    Bytes Process(std::span<const std::uint8_t> command) override;
    // {"model":"none","atr":HEX,"apdus":N}
    std::string StateJson() const override;

  private:
    Bytes atr_;
    std::uint64_t apdus_ = 0;
};

}  // namespace tokensim
