#pragma once
// Test access to a card object's protected parts, and buffer helpers for the
// channel and command tests on the scripted PC/SC service.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "CardBuffer.h"
#include "FakePCSC.h"
#include "VeltraCard.h"

namespace cardtest {

using Bytes = std::vector<uint8_t>;

// What a buffer holds where nothing was written.
inline constexpr uint8_t kUntouched = 0xEE;
inline constexpr char kReader[] = "Reader";
inline constexpr auto kResetCard = static_cast<uint32_t>(SCARD_W_RESET_CARD);

class CardProbe : public TVeltraCard {
  public:
    using TVeltraCard::CardCommandWiped;
    using TVeltraCard::CheckIfsSize;
    using TVeltraCard::ComputeMac;
    using TVeltraCard::DecryptData;
    using TVeltraCard::EncryptData;
    using TVeltraCard::FirstCommandOfTransaction;
    using TVeltraCard::IfsSize;
    using TVeltraCard::ProtectionFlags;
    using TVeltraCard::TransactionDepth;
    using TVeltraCard::TransmitApdu;
    using TVeltraCard::TVeltraCard;

    const std::array<uint8_t, 8>& Sync() const { return ScXSync; }
    void SetSync(const std::array<uint8_t, 8>& sync) { ScXSync = sync; }
};

// A command buffer holding `bytes`, every other position kUntouched.
inline CardBuffer Command(std::initializer_list<uint8_t> bytes) {
    CardBuffer buffer;
    buffer.fill(kUntouched);
    buffer[0] = static_cast<uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.begin() + 1);
    return buffer;
}

// `bytes` written over the start of `buffer`.
inline CardBuffer Overwritten(CardBuffer buffer, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return buffer;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// n bytes counting up from `first`.
inline Bytes Pattern(std::size_t n, uint8_t first = 0x01) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

// A 32-bit attribute as a reader hands it over, low byte first.
inline Bytes Attribute(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// Runs a card operation. Its ECardError text when it raised one; nullopt when
// it returned, with what it returned in `result`.
template <typename Operation>
std::optional<std::string> CardErrorOf(Operation&& operation, bool* result = nullptr) {
    try {
        const bool ok = operation();
        if (result != nullptr) {
            *result = ok;
        }
        return std::nullopt;
    } catch (const ECardError& error) {
        return std::string(error.what());
    }
}

// Connects `card` to kReader through the fake's default answers (handle
// kFirstCard, T=1) and forgets the calls made so far.
inline void ConnectThroughFake(FakePCSC& fake, TVeltraCard& card) {
    card.SetName(kReader);
    ConnectAtr atr{};
    int atrLen = 0;
    card.Connect(atr, atrLen);
    fake.ClearCalls();
}

// Queues the attributes that make the block size 240 bytes.
inline void QueueIfs240(FakePCSC& fake) {
    fake.QueueGetAttrib(SCARD_S_SUCCESS, Attribute(254));
    fake.QueueGetAttrib(SCARD_S_SUCCESS, Attribute(254));
    fake.QueueGetAttrib(SCARD_S_SUCCESS, Attribute(0x01000000));
}

}  // namespace cardtest
