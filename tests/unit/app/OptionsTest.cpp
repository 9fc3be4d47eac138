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

}  // namespace
