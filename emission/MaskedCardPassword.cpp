// Masking the card password with a random pad.

#include "MaskedCardPassword.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "SystemRandom.h"
#include "Wipe.h"

MaskedCardPassword::MaskedCardPassword(const CardPassword& password)
    : pad_(std::make_unique<CardPassword::Digits>()),
      masked_(std::make_unique<CardPassword::Digits>()) {
    FillFromSystemRandom(pad_->data(), pad_->size());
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
