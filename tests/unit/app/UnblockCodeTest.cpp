#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "UnblockCode.h"

namespace {

bool IsEightDigits(const std::string& code) {
    return code.size() == 8 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TEST(UnblockCodeTest, AlwaysEightDigitsForExtremeCounters) {
    std::mt19937 random(12345);
    for (uint32_t t : {0u, 1u, 0xFFu, 0x3FFFu, 0x03FFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                       std::numeric_limits<uint32_t>::max() - 1}) {
        for (int draw = 0; draw < 2000; ++draw) {
            std::string code = GenerateUnblockCode(t, random);
            ASSERT_TRUE(IsEightDigits(code)) << "counter " << t;
            ASSERT_TRUE(std::stoul(code) <= 99999999ul) << "counter " << t;
        }
    }
}

TEST(UnblockCodeTest, SmallValuesKeepTheirLeadingZeros) {
    // Counter 0 gives x = 0, so the code is the draw alone: mostly below 10^7.
    std::mt19937 random(1);
    int withLeadingZero = 0;
    for (int draw = 0; draw < 1000; ++draw) {
        std::string code = GenerateUnblockCode(0, random);
        ASSERT_TRUE(IsEightDigits(code));
        withLeadingZero += code[0] == '0';
    }
    EXPECT_GT(withLeadingZero, 0);
}

TEST(UnblockCodeTest, CodeIsTheMixedCounterPlusADrawBelow32891137) {
    struct {
        uint32_t counter;
        uint32_t mixed;  // ((t << 18) ^ (t >> 8)) & 0x03FFFFFF, worked out by hand
    } const cases[] = {{0x00000100u, 1u}, {0xFFFFFFFFu, 0x0303FFFFu}, {0x000000FFu, 0x03FC0000u}};
    std::mt19937 random(7);
    for (const auto& c : cases) {
        for (int draw = 0; draw < 1000; ++draw) {
            unsigned long v = std::stoul(GenerateUnblockCode(c.counter, random));
            // Compared without printing: a generated code is never shown.
            ASSERT_TRUE(v >= c.mixed && v <= c.mixed + 32891136ul) << "counter " << c.counter;
        }
    }
}

TEST(UnblockCodeTest, DrawsSpanTheWholeRangeUpTo99999999) {
    // 0x03FFFFFF mixes to the largest x, 67108863: the codes then fill
    // 67108863..99999999, so a draw range cut short (or a generator of 15 or 16
    // bits) shows as a maximum far below 99999999.
    std::mt19937 random(99);
    unsigned long lowest = 99999999ul;
    unsigned long highest = 0;
    for (int draw = 0; draw < 20000; ++draw) {
        const unsigned long v = std::stoul(GenerateUnblockCode(0x03FFFFFFu, random));
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_TRUE(lowest >= 67108863ul && lowest < 67108863ul + 100000ul);
    EXPECT_TRUE(highest <= 99999999ul && highest > 99999999ul - 100000ul);
}

}  // namespace
