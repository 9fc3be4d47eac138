#include "RejectingCard.h"

#include <stdexcept>
#include <utility>

namespace tokensim {

RejectingCard::RejectingCard(Bytes atr) : atr_(std::move(atr)) {
    if (atr_.empty()) {
        throw std::invalid_argument("a card needs an ATR of at least one byte");
    }
}

Bytes RejectingCard::Process(std::span<const std::uint8_t> /*command*/) {
    return {0x6D, 0x00};
}

}  // namespace tokensim
