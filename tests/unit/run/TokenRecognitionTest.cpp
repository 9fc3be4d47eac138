/*
 * Checks how the bytes of a card's answer to reset (ATR) are sorted into a KT-521, a KT-522 or an
 * unknown card, the last with subtype 0. A KT-521 is matched by its leading 15 bytes, a KT-522 by
 * an eight-byte marker found anywhere from the third byte on in the rows here. The table derives
 * its inputs from the known ATR and the two markers, changing a byte, cutting or extending them,
 * so that each row sits just inside or outside a rule.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TokenAtrs.h"
#include "TokenRecognition.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Works on a copy, so the shared constants stay as they are; at() throws on an index outside the
// ATR.
Bytes With(Bytes atr, size_t index, uint8_t value) {
    atr.at(index) = value;
    return atr;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Either marker identifies a KT-522. They differ in the first and last byte, and all eight bytes
// must match.
const Bytes kMarkerFirst = {0x30, 0x5A, 0x55, 0x44, 0x00, 0x00, 0x00, 0x10};
const Bytes kMarkerSecond = {0x35, 0x5A, 0x55, 0x44, 0x00, 0x00, 0x00, 0x20};

struct AtrCase {
    const char* name;
    Bytes atr;
    TNkiState state;
    int32_t subtype;
};

class ClassifyAtrTest : public testing::TestWithParam<AtrCase> {};

TEST_P(ClassifyAtrTest, GivesStateAndSubtype) {
    const AtrCase& c = GetParam();
    AtrClass found = ClassifyAtrBytes(c.atr.data(), static_cast<int32_t>(c.atr.size()));
    EXPECT_EQ(found.state, c.state);
    EXPECT_EQ(found.subtype, c.subtype);
}

// The length limits are met exactly: 1 + 23 + 8 = 32 bytes are accepted and 2 + 8 + 23 = 33
// refused, marker or not; 2 + 8 = 10 are enough for a marker, 1 + 8 = 9 are not.
INSTANTIATE_TEST_SUITE_P(
    Atrs, ClassifyAtrTest,
    testing::Values(
        AtrCase{"Kt521", kAtr521, nsActive, 521},
        AtrCase{"Kt521AnyCheckByte", With(kAtr521, 15, 0x00), nsActive, 521},
        AtrCase{"Kt521WithoutCheckByte", Bytes(kAtr521.begin(), kAtr521.begin() + 15), nsActive,
                521},
        AtrCase{"Kt521Ta1Is11", With(kAtr521, 2, 0x11), nsActive, 521},
        AtrCase{"Kt521Ta1Is18", With(kAtr521, 2, 0x18), nsActive, 521},
        AtrCase{"Ta1OutsideItsRange", With(kAtr521, 2, 0x2F), nsUnknown, 0},
        AtrCase{"FifteenthByteChanged", With(kAtr521, 14, 0x08), nsUnknown, 0},
        AtrCase{"FourteenBytesOfKt521", Bytes(kAtr521.begin(), kAtr521.begin() + 14), nsUnknown, 0},
        AtrCase{"Kt521LongerThan32", Concat(kAtr521, Bytes(17, 0x00)), nsUnknown, 0},
        AtrCase{"Kt522FirstMarkerInside", Concat(Concat({0x3B, 0x12, 0x34}, kMarkerFirst), {0x99}),
                nsActive, 522},
        AtrCase{"Kt522SecondMarkerAtEnd", Concat({0x3B, 0x00}, kMarkerSecond), nsActive, 522},
        AtrCase{"Kt522InTenBytes", Concat({0x3B, 0x01}, kMarkerFirst), nsActive, 522},
        AtrCase{"Kt522MarkerInNineBytes", Concat({0x3B}, kMarkerSecond), nsUnknown, 0},
        AtrCase{"Kt522MarkerAt32ndByte", Concat(Concat({0x3B}, Bytes(23, 0x11)), kMarkerFirst),
                nsActive, 522},
        AtrCase{"Kt522MarkerCutByLength",
                Concat(Concat({0x3B}, Bytes(10, 0x11)),
                       Bytes(kMarkerFirst.begin(), kMarkerFirst.end() - 1)),
                nsUnknown, 0},
        AtrCase{"MarkerWithTa1Changed", Concat({0x3B, 0x00}, With(kMarkerFirst, 0, 0x3F)),
                nsUnknown, 0},
        AtrCase{"InverseConvention", With(kAtr521, 0, 0x3F), nsUnknown, 0},
        AtrCase{"InverseConventionWithMarker", Concat({0x3F, 0x00}, kMarkerFirst), nsUnknown, 0},
        AtrCase{"Kt522MarkerTooLong", Concat(Concat({0x3B, 0x01}, kMarkerFirst), Bytes(23, 0)),
                nsUnknown, 0},
        AtrCase{"Empty", Bytes{}, nsUnknown, 0}, AtrCase{"SingleByte", Bytes{0x3B}, nsUnknown, 0}),
    [](const testing::TestParamInfo<AtrCase>& info) { return info.param.name; });

TEST(ClassifyAtrTest, TheThirdByteRuleDoesNotLeakIntoTheMarkerSearch) {
    // A KT-522 marker whose first byte sits at the third position: the OR with
    // 0F applies to the copy used for KT-521 only.
    Bytes atr = Concat({0x3B, 0x00}, kMarkerFirst);
    // The third byte is 30, and 30 OR 0F gives 3F, which matches neither marker; finding 522 shows
    // the search used the unmodified bytes.
    AtrClass found = ClassifyAtrBytes(atr.data(), static_cast<int32_t>(atr.size()));
    EXPECT_EQ(found.state, nsActive);
    EXPECT_EQ(found.subtype, 522);
}

TEST(ClassifyAtrTest, NegativeOrNullInputIsUnknown) {
    EXPECT_EQ(ClassifyAtrBytes(kAtr521.data(), -1).state, nsUnknown);
    // A plausible length, so that only the null pointer can be the reason.
    EXPECT_EQ(ClassifyAtrBytes(nullptr, 16).state, nsUnknown);
}

}  // namespace
