// Masking the card password with a random pad.

#ifdef _WIN32
#define _CRT_RAND_S
#include <stdlib.h>
#else
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>
#endif
#endif

#include "MaskedCardPassword.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "Wipe.h"

namespace {

void FillFromSystemRandom(CardPassword::Digits& bytes) {
#ifdef _WIN32
    for (uint8_t& byte : bytes) {
        unsigned int word = 0;
        if (rand_s(&word) != 0) {
            throw std::runtime_error("the system's random source failed");
        }
        byte = static_cast<uint8_t>(word);
    }
#else
    if (getentropy(bytes.data(), bytes.size()) != 0) {
        throw std::runtime_error("the system's random source failed");
    }
#endif
}

}  // namespace

MaskedCardPassword::MaskedCardPassword(const CardPassword& password)
    : pad_(std::make_unique<CardPassword::Digits>()),
      masked_(std::make_unique<CardPassword::Digits>()) {
    FillFromSystemRandom(*pad_);
    const CardPassword::Digits& digits = password.Bytes();
    for (std::size_t i = 0; i < digits.size(); ++i) {
        (*masked_)[i] = digits[i] ^ (*pad_)[i];
    }
}

MaskedCardPassword::~MaskedCardPassword() {
    SecureWipe(*pad_);
    SecureWipe(*masked_);
}

CardPassword MaskedCardPassword::Unmask() const {
    std::array<char, kCardPasswordLength> text{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>((*masked_)[i] ^ (*pad_)[i]);
    }
    std::optional<CardPassword> password =
        CardPassword::FromText(std::string_view(text.data(), text.size()));
    SecureWipe(text);
    // Only a valid password is ever masked.
    return *password;
}

std::shared_ptr<const MaskedCardPassword> TakeMaskedCardPasswordFromEnvironment() {
    const std::optional<CardPassword> password = TakeCardPasswordFromEnvironment();
    if (!password) {
        return nullptr;
    }
    return std::make_shared<const MaskedCardPassword>(*password);
}
