#include "UnblockCode.h"

#include "SystemRandom.h"
#include "Wipe.h"

namespace {

constexpr uint32_t kCodeCount = 100000000;  // 10^8 eight-digit codes
constexpr uint32_t kAcceptedWords = UINT32_MAX / kCodeCount * kCodeCount;
constexpr std::size_t kCodeDigits = 8;

}  // namespace

void GenerateUnblockCodeInto(std::string& code, const RandomWords& words) {
    // The string made ready first: no call made while a word is held, which
    // could save the register holding it onto the stack.
    SecureWipe(code);
    code.assign(kCodeDigits, '0');
    uint32_t word = words();
    while (word >= kAcceptedWords) {
        word = words();
    }
    // Digit by digit into the code itself: no text of the number on the way.
    for (std::size_t i = kCodeDigits; i-- > 0;) {
        code[i] = static_cast<char>('0' + word % 10);
        word /= 10;
    }
    SecureWipe(&word, sizeof word);
}

void GenerateUnblockCodeInto(std::string& code) {
    GenerateUnblockCodeInto(code, [] { return SystemRandomWord(); });
}

std::string GenerateUnblockCode(const RandomWords& words) {
    std::string code;
    GenerateUnblockCodeInto(code, words);
    return code;
}

std::string GenerateUnblockCode() {
    std::string code;
    GenerateUnblockCodeInto(code);
    return code;
}
