#include "UnblockCode.h"

#include "SystemRandom.h"

namespace {

constexpr uint32_t kCodeCount = 100000000;  // 10^8 eight-digit codes
constexpr uint32_t kAcceptedWords = UINT32_MAX / kCodeCount * kCodeCount;
constexpr std::size_t kCodeDigits = 8;

}  // namespace

std::string GenerateUnblockCode(const RandomWords& words) {
    uint32_t word = words();
    while (word >= kAcceptedWords) {
        word = words();
    }
    std::string code = std::to_string(word % kCodeCount);
    code.insert(0, kCodeDigits - code.size(), '0');
    return code;
}

std::string GenerateUnblockCode() {
    return GenerateUnblockCode([] { return SystemRandomWord(); });
}
