// The card password kept masked.

#include "MaskedCardPassword.h"

#include <string_view>

#include "Wipe.h"

MaskedCardPassword::MaskedCardPassword(const CardPassword& password)
    : digits_(std::span<const uint8_t>(password.Bytes())) {}

CardPassword MaskedCardPassword::Unmask() const {
    CardPassword::Digits digits{};
    // The constructor masked an array of this same type, so the lengths match and the length check
    // in UnmaskInto passes.
    digits_.UnmaskInto(digits);
    std::optional<CardPassword> password = CardPassword::FromText(
        std::string_view(reinterpret_cast<const char*>(digits.data()), digits.size()));
    SecureWipe(digits);
    // Only a valid password is ever masked.
    return *password;
}

std::shared_ptr<const MaskedCardPassword> TakeMaskedCardPasswordFromEnvironment() {
    // The plain copy wipes itself on return, also when masking throws; by then the variable is
    // already removed, so a retry would find nothing.
    const std::optional<CardPassword> password = TakeCardPasswordFromEnvironment();
    if (!password) {
        return nullptr;
    }
    return std::make_shared<const MaskedCardPassword>(*password);
}
