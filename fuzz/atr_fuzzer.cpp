// ATR classification on any bytes: whatever the reader reports, the result is
// one of the three classes, an ATR is never read beyond its length, and sizes
// a reader query cannot produce are refused.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "CardFormat.h"
#include "FuzzPCSC.h"
#include "TokenRecognition.h"

namespace {

constexpr int32_t kMinTokenAtr = 10;

bool WellFormed(const AtrClass& c) {
    if (c.state == nsActive) {
        return c.subtype == kSubtype521 || c.subtype == kSubtype522;
    }
    return c.state == nsUnknown && c.subtype == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        return 0;
    }
    const auto length = static_cast<int32_t>(size);
    // libFuzzer hands over a heap copy of exactly `size` bytes, so a read past
    // the length is reported by the address sanitizer.
    const AtrClass c = ClassifyAtrBytes(data, length);
    FuzzCheck(WellFormed(c), "class outside the three outcomes");
    if (length > kMaxQueryAtr || length < kMinTokenAtr) {
        FuzzCheck(c.state == nsUnknown, "a token recognised in an ATR of impossible length");
    }
    if (c.state == nsActive) {
        FuzzCheck(data[0] == 0x3B, "a token recognised without the direct convention byte");
    }
    FuzzCheck(ClassifyAtrBytes(data, -length).state == nsUnknown || length == 0,
              "a negative length classified");
    FuzzCheck(ClassifyAtrBytes(nullptr, length).state == nsUnknown, "no ATR classified");
    return 0;
}
