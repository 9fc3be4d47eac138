// The administrative card password: only exactly 8 ASCII digits are taken, from
// the text or from the environment; an object without one sends nothing; a
// password serves one run. Passwords are never printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <span>
#include <string>

#include "CardPassword.h"
#include "EmissionProbe.h"
#include "MaskedCardPassword.h"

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

// Read once at start: the value's bytes are overwritten where the start-up
// environment block holds them, a malformed value's too, and the variable is
// gone. putenv links our own buffer into the environment, standing for the
// block the process started with.
TEST(CardPasswordEnvironmentTest, TakingOverwritesTheBlockAndRemovesTheVariable) {
    const struct {
        const char* value;
        bool valid;
    } cases[] = {{kDummyPassword, true}, {"2468135", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valid ? "valid" : "malformed");
        std::string entry = std::string(kCardPasswordVariable) + "=" + c.value;
        const std::size_t valueAt = entry.size() - std::strlen(c.value);
#ifdef _WIN32
        ASSERT_EQ(_putenv(entry.c_str()), 0);  // Windows copies the entry
#else
        ASSERT_EQ(putenv(entry.data()), 0);
#endif
        const std::optional<CardPassword> password =
            TakeCardPasswordFromEnvironment(std::span<char>(entry.data(), entry.size() + 1));
        ASSERT_EQ(password.has_value(), c.valid);
        if (c.valid) {
            EXPECT_TRUE(std::string(password->Bytes().begin(), password->Bytes().end()) == c.value)
                << "the digits differ";
        }
        EXPECT_TRUE(std::getenv(kCardPasswordVariable) == nullptr) << "the variable is still set";
#ifndef _WIN32
        EXPECT_TRUE(entry.find_first_not_of('\0', valueAt) == std::string::npos)
            << "the value's bytes are left in the environment block";
#else
        static_cast<void>(valueAt);
#endif
        EXPECT_FALSE(TakeCardPasswordFromEnvironment().has_value());
        // The block must not keep pointing at `entry` once it goes.
        ASSERT_EQ(SetVariable(kCardPasswordVariable, nullptr), 0);
    }
}

// Between runs the password is held masked: neither of its two allocations
// holds the digits, and every holder gets a pad of its own.
TEST(MaskedCardPasswordTest, GivesBackTheDigitsAndHoldsNoPlainCopy) {
    for (const char* text : {kDummyPassword, "00000000", "99999999"}) {
        const std::optional<CardPassword> password = CardPassword::FromText(text);
        ASSERT_TRUE(password.has_value());
        const MaskedCardPassword first(*password);
        const MaskedCardPassword second(*password);
        EXPECT_TRUE(first.Unmask().Bytes() == password->Bytes()) << "the digits differ";
        EXPECT_TRUE(second.Unmask().Bytes() == password->Bytes()) << "the digits differ";
        for (const MaskedCardPassword* holder : {&first, &second}) {
            EXPECT_FALSE(std::ranges::equal(holder->MaskedBytes(), password->Bytes()))
                << "plain digits held";
            EXPECT_FALSE(std::ranges::equal(holder->PadBytes(), password->Bytes()))
                << "plain digits held";
        }
        EXPECT_FALSE(std::ranges::equal(first.PadBytes(), second.PadBytes()))
            << "the same pad twice";
    }
}

TEST(MaskedCardPasswordTest, TakenFromTheEnvironmentOnlyWhenValid) {
    ASSERT_EQ(SetVariable(kCardPasswordVariable, kDummyPassword), 0);
    const std::shared_ptr<const MaskedCardPassword> taken = TakeMaskedCardPasswordFromEnvironment();
    ASSERT_NE(taken, nullptr);
    const CardPassword unmasked = taken->Unmask();
    EXPECT_TRUE(std::string(unmasked.Bytes().begin(), unmasked.Bytes().end()) == kDummyPassword)
        << "the digits differ";
    EXPECT_TRUE(std::getenv(kCardPasswordVariable) == nullptr) << "the variable is still set";
    ASSERT_EQ(SetVariable(kCardPasswordVariable, "1234"), 0);
    EXPECT_EQ(TakeMaskedCardPasswordFromEnvironment(), nullptr);
    EXPECT_EQ(TakeMaskedCardPasswordFromEnvironment(), nullptr);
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
