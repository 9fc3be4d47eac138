/*
 * Turns an error code and its status word into text, taking the first match: success, card status,
 * system text, bare hex. The status word counts only with kErrCardStatus. System text loses its
 * line break before the empty test, so a lone line break also falls back to hex.
 */
#include "CardErrors.h"

#include <cstdio>

#include "CardFormat.h"
#include "SystemErrorText.h"

namespace {

// 63 Cx: wrong code, x tries left.
constexpr uint16_t kTriesLeftMask = 0xFFF0;
constexpr uint16_t kTriesLeft = 0x63C0;

}  // namespace

std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string WithoutTrailingLineBreak(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    return text;
}

std::string CardErrorText(uint32_t code, uint16_t cardStatus) {
    if (code == 0) {
        return "Ok";
    }
    if (code == kErrCardStatus) {
        if (cardStatus == kSwBlocked) {
            return "Card blocked";
        }
        // The mask drops the low four bits: 63C2 compares as 63C0 and reports 2 tries, while 6300
        // becomes "Card Error 6300".
        if ((cardStatus & kTriesLeftMask) == kTriesLeft) {
            // Decimal, so that 10 to 15 tries read as numbers too.
            return "Invalid password. Attempts left - " + std::to_string(cardStatus & 0x0F);
        }
        return "Card Error " + Hex(cardStatus, 4);
    }
    std::string text = WithoutTrailingLineBreak(SystemErrorText(code));
    if (text.empty()) {
        return "Error " + Hex(code, 8);
    }
    return text;
}
