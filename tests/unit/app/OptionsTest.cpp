#include <gtest/gtest.h>

#include "Options.h"

namespace {

TEST(OptionsTest, SwitchesIgnoreCaseAndNeedTheWholeParameter) {
    const QStringList params = {"file.txt", "/ADMIN", "-hx", "admin", "-"};
    EXPECT_TRUE(HasSwitch(params, "admin"));
    EXPECT_FALSE(HasSwitch(params, "h"));  // "-hx" is not the switch "h"
    EXPECT_FALSE(HasSwitch({"-admins"}, "admin"));
    EXPECT_TRUE(HasSwitch({"-Admin"}, "admin"));
    EXPECT_TRUE(HasSwitch({"/?"}, "?"));
    EXPECT_FALSE(HasSwitch({"?"}, "?"));
    EXPECT_FALSE(HasSwitch({""}, "?"));
}

struct ValueCase {
    QStringList params;
    QString name;
    QString value;
};

class GetOptionValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(GetOptionValueTest, FindsTheFirstMatch) {
    EXPECT_EQ(GetOptionValue(GetParam().params, GetParam().name), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetOptionValueTest,
    testing::Values(ValueCase{{"-t14"}, "t", "14"},       // plain value
                    ValueCase{{"/t2"}, "t", "2"},         // slash as switch character
                    ValueCase{{"-T5"}, "t", ""},          // value options keep case
                    ValueCase{{"-test"}, "t", "est"},     // any text after the name
                    ValueCase{{"-t5", "-t9"}, "t", "5"},  // first match wins
                    ValueCase{{"-t", "-t9"}, "t", ""},    // also when its value is empty
                    ValueCase{{"t5", "-t9"}, "t", "9"},   // no switch character: skipped
                    ValueCase{{"-cr:  key file"}, "cr:", "key file"},  // leading blanks go
                    ValueCase{{"-cr:"}, "cr:", ""}, ValueCase{{"-CR:x"}, "cr:", ""},
                    ValueCase{{}, "t", ""}));

struct IntegerCase {
    const char* text;
    std::optional<int> value;
};

class ParseOptionIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(ParseOptionIntegerTest, ReadsDecimalAndHexadecimal) {
    EXPECT_EQ(ParseOptionInteger(QString::fromUtf8(GetParam().text)), GetParam().value)
        << GetParam().text;
}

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

}  // namespace
