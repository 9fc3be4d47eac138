// The administrative card password: only exactly 8 ASCII digits are taken, from
// the text or from the environment; an object without one sends nothing; a
// password serves one run. Passwords are never printed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "CardPassword.h"
#include "EmissionProbe.h"

namespace {

using namespace emistest;

struct PasswordCase {
    const char* name;
    std::string text;
    bool valid;
};

void PrintTo(const PasswordCase& c, std::ostream* os) {
    *os << c.name;
}

class CardPasswordTextTest : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(CardPasswordTextTest, TakesExactlyEightAsciiDigits) {
    const PasswordCase& c = GetParam();
    const std::optional<CardPassword> password = CardPassword::FromText(c.text);
    ASSERT_EQ(password.has_value(), c.valid);
    if (c.valid) {
        EXPECT_TRUE(std::string(password->Bytes().begin(), password->Bytes().end()) == c.text)
            << "the digits differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, CardPasswordTextTest,
                         ::testing::Values(PasswordCase{"EightDigits", "24681357", true},
                                           PasswordCase{"LeadingZeros", "00000000", true},
                                           PasswordCase{"Empty", "", false},
                                           PasswordCase{"SevenDigits", "2468135", false},
                                           PasswordCase{"NineDigits", "246813579", false},
                                           PasswordCase{"Letter", "2468135a", false},
                                           PasswordCase{"Space", " 2468135", false},
                                           PasswordCase{"FullWidthDigit", "246813\xEF\xBC\x95",
                                                        false},
                                           PasswordCase{"EmbeddedNul",
                                                        std::string("2468\0"
                                                                    "135",
                                                                    8),
                                                        false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets the variable, or removes it for nullptr. Windows has neither setenv nor
// unsetenv; its _putenv_s removes a variable set to "".
int SetVariable(const char* name, const char* value) {
#ifdef _WIN32
    return _putenv_s(name, value != nullptr ? value : "");
#else
    return value != nullptr ? setenv(name, value, 1) : unsetenv(name);
#endif
}

TEST(CardPasswordEnvironmentTest, ReadsTheDeploymentSetting) {
    ASSERT_EQ(SetVariable(kCardPasswordVariable, kDummyPassword), 0);
    EXPECT_TRUE(CardPasswordFromEnvironment().has_value());
    ASSERT_EQ(SetVariable(kCardPasswordVariable, "1234"), 0);
    EXPECT_FALSE(CardPasswordFromEnvironment().has_value());
    ASSERT_EQ(SetVariable(kCardPasswordVariable, nullptr), 0);
    EXPECT_FALSE(CardPasswordFromEnvironment().has_value());
}

template <typename Card>
void ExpectNothingSentWithoutPassword(bool stageOne) {
    FakePCSC fake;
    Card card(fake);
    card.SetName(kReader);
    card.ConnectMyCard();
    fake.ClearCalls();
    if (stageOne) {
        Stage(card, UserMode());
        try {
            card.Emis();  // uses the password up, however the run ends
        } catch (const ECardError&) {
        }
        fake.ClearCalls();
    }

    try {
        card.Emis();
        ADD_FAILURE() << "no exception";
    } catch (const ECardError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The administrative card password is not set (KTINIT_CARD_PASSWORD must hold 8 "
                  "digits)");
    }
    EXPECT_EQ(fake.CountOf(PcscCall::Transmit), 0u);
}

TEST(CardPasswordRunTest, AnObjectWithoutAPasswordSendsNothing) {
    ExpectNothingSentWithoutPassword<Kt521>(false);
    ExpectNothingSentWithoutPassword<Kt522>(false);
}

TEST(CardPasswordRunTest, APasswordServesOneRun) {
    ExpectNothingSentWithoutPassword<Kt521>(true);
    ExpectNothingSentWithoutPassword<Kt522>(true);
}

}  // namespace
