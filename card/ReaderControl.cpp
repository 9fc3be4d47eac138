// Reader-level operations of TVeltraCard: reader attributes (block size,
// version), reader control calls and the speed switch.

#include <algorithm>
#include <array>
#include <cstdint>

#include "CardErrors.h"
#include "VeltraCard.h"

#ifndef _WIN32
#include <reader.h>  // pcsc-lite keeps the attribute ids and SCARD_CTL_CODE here
#endif

namespace {

// Attributes hold at most a 32-bit value here.
constexpr std::size_t kAttributeBytes = 4;

// The largest IFSD a T=1 reader negotiates; the starting point for the size.
constexpr int32_t kIfsStart = 254;
// Used when the reader does not tell its sizes, and for sizes too small to use.
constexpr int32_t kIfsFallback = 96;
constexpr int32_t kIfsMinimum = 32;
// Readers reporting one of these versions are held to blocks of 128 bytes.
constexpr int32_t kIfsOldReaderLimit = 128;
constexpr int32_t kOldReaderVersions[] = {0x00120000, 0x00130000};

// Function numbers of the speed switch: ask the reader first, then tell it the
// new factor after the card switched.
constexpr DWORD kCtlQuerySpeed = SCARD_CTL_CODE(10243);
constexpr DWORD kCtlSetSpeed = SCARD_CTL_CODE(10241);
constexpr int kSpeedQueryAnswer = 16;

}  // namespace

LONG TVeltraCard::ReadAttribute(DWORD attrId, int32_t& value) {
    std::array<uint8_t, kAttributeBytes> bytes{};
    DWORD length = bytes.size();
    const LONG result = api.GetAttrib(hCard.Get(), attrId, bytes.data(), &length);
    if (result == SCARD_S_SUCCESS && length > 0) {
        const std::size_t given = std::min<std::size_t>(length, bytes.size());
        uint32_t widened = 0;
        for (std::size_t i = given; i-- > 0;) {
            widened = (widened << 8) | bytes[i];
        }
        value = static_cast<int32_t>(widened);
    }
    return result;
}

void TVeltraCard::CheckIfsSize() {
    if (MaxIfsSize > 0) {
        return;
    }
    int32_t n = kIfsStart;

    int32_t ifsc = 0;
    if (ReadAttribute(SCARD_ATTR_CURRENT_IFSC, ifsc) != SCARD_S_SUCCESS) {
        MaxIfsSize = kIfsFallback;
        return;
    }
    n = std::min(n, ifsc == 0 ? kIfsFallback : ifsc);

    int32_t ifsd = 0;
    if (ReadAttribute(SCARD_ATTR_MAX_IFSD, ifsd) != SCARD_S_SUCCESS) {
        MaxIfsSize = kIfsFallback;
        return;
    }
    n = std::min(n, ifsd);

    if (n > kIfsOldReaderLimit) {
        int32_t version = 0;
        if (ReadAttribute(SCARD_ATTR_VENDOR_IFD_VERSION, version) == SCARD_S_SUCCESS &&
            std::ranges::find(kOldReaderVersions, version) != std::end(kOldReaderVersions)) {
            n = kIfsOldReaderLimit;
        }
    }
    // Less 7 bytes of framing, rounded down to a multiple of 16. Computed in 64
    // bits: a reader may report any 32-bit value.
    auto size = static_cast<int32_t>((static_cast<int64_t>(n) - 7) & 0xF0);
    if (size < kIfsMinimum) {
        size = kIfsFallback;
    }
    MaxIfsSize = size;
}

int32_t TVeltraCard::GetIfdVersion() {
    int32_t version = -1;
    ReadAttribute(SCARD_ATTR_VENDOR_IFD_VERSION, version);
    return version;
}

bool TVeltraCard::IoControl(uint32_t CtrlCode, const void* InBuf, int InBufSz, void* OutBuf,
                            int OutBufSz, int& RetSz) {
    RetSz = 0;
    if (InBufSz < 0 || OutBufSz < 0) {
        LastEr = kErrInvalidParameter;
        return false;
    }
    DWORD returned = 0;
    LastEr = PcscCode(api.Control(hCard.Get(), CtrlCode, InBuf, static_cast<DWORD>(InBufSz), OutBuf,
                                  static_cast<DWORD>(OutBufSz), &returned));
    // Never more than the area holds, whatever the driver claims.
    RetSz = static_cast<int>(std::min<DWORD>(returned, static_cast<DWORD>(OutBufSz)));
    return LastEr == 0;
}

bool TVeltraCard::SetBaudRate(int Mulx) {
    uint8_t selector = 0;
    if (Mulx == 1) {
        selector = 0x00;
    } else if (Mulx == 4) {
        selector = 0x01;
    } else {
        LastEr = kErrInvalidParameter;
        return false;
    }

    std::array<uint8_t, kSpeedQueryAnswer> answer{};
    int returned = 0;
    if (!IoControl(kCtlQuerySpeed, nullptr, 0, answer.data(), kSpeedQueryAnswer, returned)) {
        return false;
    }
    CardBuffer command{};
    CommandBuilder(command).Byte(0x80).Byte(0xAE).Byte(selector).Byte(0x00);
    if (!CardCommand(command, command)) {
        return false;
    }
    return IoControl(kCtlSetSpeed, &selector, 1, nullptr, 0, returned);
}
