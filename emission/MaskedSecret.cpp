// Masking a short secret with a random pad.

#include "MaskedSecret.h"

#include <stdexcept>

#include "SystemRandom.h"
#include "Wipe.h"

MaskedSecret::MaskedSecret(std::span<const uint8_t> bytes)
    : pad_(bytes.size()), masked_(bytes.size()) {
    // The pad is drawn before any secret byte is copied, so a failure here leaves nothing stored.
    // For example, byte 0x31 with pad byte 0x5A is kept as 0x6B, and XOR with 0x5A again gives
    // 0x31.
    FillFromSystemRandom(pad_.data(), pad_.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        masked_[i] = bytes[i] ^ pad_[i];
    }
}

MaskedSecret::MaskedSecret(std::string_view text)
    : MaskedSecret(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {}

MaskedSecret::~MaskedSecret() {
    SecureWipe(pad_.data(), pad_.size());
    SecureWipe(masked_.data(), masked_.size());
}

void MaskedSecret::UnmaskInto(std::span<uint8_t> target) const {
    // A longer target is refused as well as a shorter one, before anything is written.
    if (target.size() != masked_.size()) {
        throw std::invalid_argument("the target does not fit the secret");
    }
    for (std::size_t i = 0; i < target.size(); ++i) {
        target[i] = masked_[i] ^ pad_[i];
    }
}

void MaskedSecret::UnmaskInto(std::string& text) const {
    // Wiped before it may move to a larger buffer.
    SecureWipe(text);
    // The string must have its final size first, since the span overload neither grows the target
    // nor accepts another length.
    text.resize(masked_.size());
    UnmaskInto(std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()));
}
