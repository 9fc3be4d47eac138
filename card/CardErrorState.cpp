// The error state every TVeltraCard operation leaves behind, and its text.

#include "CardErrors.h"
#include "CardFormat.h"
#include "VeltraCard.h"

std::string TVeltraCard::ErrorStr() const {
    return CardErrorText(LastEr, FCardSW12);
}

bool TVeltraCard::SetCardError(uint32_t SW, uint32_t ErrCode) {
    FCardSW12 = static_cast<uint16_t>(SW);
    LastEr = ErrCode;
    return ((SW >> 8) & 0xFF) == kSw1Success;
}
