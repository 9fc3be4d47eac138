#include "TokenRecognition.h"

#include <algorithm>
#include <array>

#include "CardFormat.h"

namespace {

// A longer ATR is reported by a reader query with its length only.
constexpr int kMaxAtr = kMaxQueryAtr;
constexpr int kMinTokenAtr = 10;

// KT-521: only these 15 bytes are compared; the check byte after them is not.
constexpr std::array<uint8_t, 15> kReference521 = {0x3B, 0x98, 0x1F, 0x81, 0x31, 0xFE, 0x43, 0x30,
                                                   0x5A, 0x55, 0x44, 0x00, 0x00, 0x00, 0x07};
// KT-522: either marker anywhere in the ATR.
constexpr std::array<uint8_t, 8> kMarker522First = {0x30, 0x5A, 0x55, 0x44, 0x00, 0x00, 0x00, 0x10};
constexpr std::array<uint8_t, 8> kMarker522Second = {0x35, 0x5A, 0x55, 0x44,
                                                     0x00, 0x00, 0x00, 0x20};

bool Contains(const uint8_t* data, int size, const std::array<uint8_t, 8>& marker) {
    return std::search(data, data + size, marker.begin(), marker.end()) != data + size;
}

}  // namespace

AtrClass ClassifyAtrBytes(const uint8_t* atr, int32_t atrSize) {
    AtrClass result;
    if (atr == nullptr || atrSize <= 0 || atrSize > kMaxAtr) {
        return result;
    }
    std::array<uint8_t, kMaxAtr> copy{};
    std::copy(atr, atr + atrSize, copy.begin());
    if (copy[0] != 0x3B) {
        return result;
    }
    // The third byte is TA1 of the reference ATR: any value 10..1F there matches
    // the reference's 1F.
    copy[2] |= 0x0F;
    if (atrSize < kMinTokenAtr) {
        return result;
    }
    bool all521 = atrSize >= static_cast<int32_t>(kReference521.size()) &&
                  std::equal(kReference521.begin(), kReference521.end(), copy.begin());
    if (all521) {
        return {nsActive, kSubtype521};
    }
    if (Contains(atr, atrSize, kMarker522First) || Contains(atr, atrSize, kMarker522Second)) {
        return {nsActive, kSubtype522};
    }
    return result;
}
