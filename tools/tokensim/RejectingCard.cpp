/*
 * Answers each command with a fixed status word picked by one flag; the command bytes are not
 * looked at, and the counter is the only state that changes after construction.
 */
#include "RejectingCard.h"

#include <stdexcept>
#include <utility>

#include "Hex.h"
#include "JsonWriter.h"

namespace tokensim {

RejectingCard::RejectingCard(Bytes atr, bool acceptAll)
    : atr_(std::move(atr)), acceptAll_(acceptAll) {
    // Tests the member, not the parameter, which has been moved from by now.
    if (atr_.empty()) {
        throw std::invalid_argument("a card needs an ATR of at least one byte");
    }
}

Bytes RejectingCard::Process(std::span<const std::uint8_t> /*command*/) {
    ++apdus_;
    if (acceptAll_) {
        return {0x90, 0x00};
    }
    return {0x6D, 0x00};
}

std::string RejectingCard::StateJson() const {
    JsonWriter json;
    json.BeginObject();
    json.Key("model").String("none");
    json.Key("atr").String(Hex(atr_));
    json.Key("apdus").Number(apdus_);
    json.EndObject();
    return json.Text();
}

}  // namespace tokensim
