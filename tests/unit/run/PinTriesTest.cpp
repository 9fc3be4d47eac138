/*
 * Checks how option text becomes a number: ParseOptionInteger reads a signed decimal or
 * hexadecimal int, and ParsePinTries takes only the counts from 2 to 14. Both answer refused text
 * with an empty optional.
 */
#include <gtest/gtest.h>

#include <optional>

#include "PinTries.h"

namespace {

struct IntegerCase {
    const char* text;
    std::optional<int> value;
};

class ParseOptionIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(ParseOptionIntegerTest, ReadsDecimalAndHexadecimal) {
    EXPECT_EQ(ParseOptionInteger(GetParam().text), GetParam().value) << GetParam().text;
}

// Blanks and a sign may come before the number, the sign also before a hex prefix: "-$2" is -2.
// Anything after the digits refuses the whole text, even one blank. 2147483647 is the largest int,
// and one more is refused, not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseOptionIntegerTest,
    testing::Values(IntegerCase{"14", 14}, IntegerCase{"007", 7}, IntegerCase{"  9", 9},
                    IntegerCase{"+5", 5}, IntegerCase{"-3", -3}, IntegerCase{"$0E", 14},
                    IntegerCase{"$0e", 14}, IntegerCase{"0x0e", 14}, IntegerCase{"0X0E", 14},
                    IntegerCase{"x0E", 14}, IntegerCase{"X0e", 14}, IntegerCase{"-$2", -2},
                    IntegerCase{"5x", std::nullopt}, IntegerCase{"x", std::nullopt},
                    IntegerCase{"$", std::nullopt}, IntegerCase{"0x", std::nullopt},
                    IntegerCase{"", std::nullopt}, IntegerCase{"est", std::nullopt},
                    IntegerCase{"5 ", std::nullopt}, IntegerCase{"1e1", std::nullopt},
                    IntegerCase{"٣", std::nullopt}, IntegerCase{"2147483647", 2147483647},
                    IntegerCase{"2147483648", std::nullopt},
                    IntegerCase{"99999999999999999999", std::nullopt}));

// Only a count the card's counter byte can hold is taken: a wider integer must
// not wrap into the 8-bit field and pass as another count.
TEST(PinTriesTest, TakesTwoToFourteenOnly) {
    EXPECT_EQ(ParsePinTries("2"), 2);
    EXPECT_EQ(ParsePinTries("$E"), 14);
    EXPECT_EQ(ParsePinTries(" 7"), 7);
    // 258 is 0x102 and would become 2 if cut to eight bits; 1 and 15 lie just outside the range.
    for (const char* text : {"1", "15", "258", "-2", "", "7 tries"}) {
        EXPECT_EQ(ParsePinTries(text), std::nullopt) << text;
    }
}

}  // namespace
