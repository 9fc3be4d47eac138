// Codes and keys on the card: try counting on VERIFY, CHANGE and UNBLOCK, and the
// administrative password that key writes need.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardTestSupport.h"

namespace tokensim::test {
namespace {

// The initial PIN is "1111" (try-counter byte 33), the unblock code "12345678" (33).
const std::string kPin = "31313131FFFFFFFF";
// The digits 9999 in ASCII, filled up with FF to the eight bytes a PIN takes.
const std::string kWrongPin = "39393939FFFFFFFF";
const std::string kPuk = "3132333435363738";
// The digits of the right unblock code in reverse, so the length is right and the value alone is
// wrong.
const std::string kWrongPuk = "3837363534333231";
const std::string kNewPin = "34353637FFFFFFFF";

// The 05 is the number of the PIN's key, the same one the tests look up in the card's contents,
// and 08 is the length of the data.
const std::string kVerifyPin = "0020000508";
// Length 10 is hexadecimal: 16 bytes, the old PIN followed by the new one.
const std::string kChangePin = "8024000510";
// Differs from the change command in its first parameter, 01, and takes the unblock code in place
// of the old PIN.
const std::string kUnblockPin = "8024010510";
const std::string kPresentPassword = "80484D4608" + std::string(kPasswordHex);

struct Exchange {
    std::string name;
    std::string command;
    std::string status;
};

struct CodeScenario {
    const char* name;
    // Sent in order to one card, so each status depends on the exchanges before it.
    std::vector<Exchange> exchanges;
    // Try-counter bytes of the PIN and the unblock code afterwards.
    std::string pinTries;
    // The second digit is the number of tries left: 33 becomes 32 after one wrong code and 30
    // after three.
    std::string pukTries;
    // The PIN that verifies afterwards, if any.
    std::string pinAfter;
};

// Parameters carry codes: a failure names the case only.
void PrintTo(const CodeScenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class CodeScenarioTest : public ::testing::TestWithParam<CodeScenario> {};

// The counters are read before the final VERIFY, because a right PIN restores the tries and would
// hide the count. After the change scenario, for example, 32 would already read 33.
TEST_P(CodeScenarioTest, TriesCountAndCodesChangeAsTheCardAnswers) {
    CardOs card = MakeCard(Model::kKt521);
    for (const auto& exchange : GetParam().exchanges) {
        SCOPED_TRACE(exchange.name);
        EXPECT_EQ(Sw(Send(card, exchange.command)), exchange.status);
    }
    EXPECT_EQ(Hex(card.Contents().keys.at(0x05).tryCounter), GetParam().pinTries);
    EXPECT_EQ(Hex(card.Contents().keys.at(0x06).tryCounter), GetParam().pukTries);
    // The answer is the counter byte followed by the status, such as 339000.
    EXPECT_EQ(Hex(Send(card, "80F2000501")), GetParam().pinTries + "9000")
        << "the key try counter command reads the same byte";
    // Empty where the PIN ends up blocked and no PIN can verify.
    if (!GetParam().pinAfter.empty()) {
        EXPECT_EQ(Sw(Send(card, kVerifyPin + GetParam().pinAfter)), "9000");
    }
}

// Takes the PIN's counter from 33 to 30; the last digit of each status is the number of tries
// left.
const std::vector<Exchange> kBlockPin = {
    {"wrong PIN, 2 left", kVerifyPin + kWrongPin, "63C2"},
    {"wrong PIN, 1 left", kVerifyPin + kWrongPin, "63C1"},
    {"wrong PIN, none left", kVerifyPin + kWrongPin, "63C0"},
};

// Takes the first list by value, so appending to it leaves the shared kBlockPin as it was.
std::vector<Exchange> Then(std::vector<Exchange> first, const std::vector<Exchange>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// In UnblockCodeSetsANewPin the PIN falls to 30 and the wrong unblock code takes its own counter
// to 32; the right one sets the PIN and brings both back to 33. In the last scenario the written
// data is 05, the counter byte 00 and the code, so even the right code meets 6983.
INSTANTIATE_TEST_SUITE_P(
    Codes, CodeScenarioTest,
    ::testing::Values(
        CodeScenario{"ThreeWrongPinsBlockEvenTheRightOne",
                     Then(kBlockPin, {{"right PIN, blocked", kVerifyPin + kPin, "6983"}}), "30",
                     "33", ""},
        CodeScenario{"RightPinRestoresTheTries",
                     {{"wrong PIN", kVerifyPin + kWrongPin, "63C2"},
                      {"right PIN", kVerifyPin + kPin, "9000"}},
                     "33",
                     "33",
                     kPin},
        CodeScenario{
            "UnblockCodeSetsANewPin",
            Then(kBlockPin, {{"wrong unblock code", kUnblockPin + kWrongPuk + kNewPin, "63C2"},
                             {"right unblock code", kUnblockPin + kPuk + kNewPin, "9000"}}),
            "33", "33", kNewPin},
        CodeScenario{"BlockedUnblockCodeRefusesEvenTheRightOne",
                     {{"wrong unblock code", kUnblockPin + kWrongPuk + kNewPin, "63C2"},
                      {"wrong unblock code", kUnblockPin + kWrongPuk + kNewPin, "63C1"},
                      {"wrong unblock code", kUnblockPin + kWrongPuk + kNewPin, "63C0"},
                      {"right unblock code", kUnblockPin + kPuk + kNewPin, "6983"}},
                     "33",
                     "30",
                     kPin},
        CodeScenario{"ChangeNeedsTheOldPin",
                     {{"change with a wrong PIN", kChangePin + kWrongPin + kNewPin, "63C2"},
                      {"change with the PIN", kChangePin + kPin + kNewPin, "9000"},
                      {"old PIN", kVerifyPin + kPin, "63C2"}},
                     "32",
                     "33",
                     kNewPin},
        CodeScenario{"UnblockCodeWrittenWithoutTriesIsUnusable",
                     {{"password", kPresentPassword, "9000"},
                      {"write unblock code, 00", "80F401060A0500" + kPuk, "9000"},
                      {"unblock", kUnblockPin + kPuk + kNewPin, "6983"}},
                     "33",
                     "00",
                     kPin}),
    [](const auto& info) { return std::string(info.param.name); });

struct PasswordCase {
    const char* name;
    // With no value the card has no password to match, and the usual one is refused as well.
    std::optional<std::string> configured;
    // Makes the card refuse the password even though it is the configured one.
    bool wrongPasswordFault;
    // Empty: no password command is sent.
    std::string presented;
    // Not looked at when no password is presented.
    std::string passwordStatus;
    // A value of 9000 also tells the test to expect the new key in the card's contents.
    std::string keyWriteStatus;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Otherwise a failure would print the parameter's raw bytes.
void PrintTo(const PasswordCase& param, std::ostream* out) {
    *out << param.name;
}

class PasswordTest : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordTest, KeyWriteNeedsAnAcceptedPassword) {
    const auto& param = GetParam();
    CardSetup setup;
    setup.password = param.configured;
    setup.faults.wrongPassword = param.wrongPasswordFault;
    CardOs card = MakeCard(setup);
    if (!param.presented.empty()) {
        EXPECT_EQ(Sw(Send(card, "80484D4608" + param.presented)), param.passwordStatus);
    }
    // Ten bytes of data: 05, the counter byte 77 and the eight bytes of the new PIN, written to
    // key 05.
    EXPECT_EQ(Sw(Send(card, "80F401050A0577" + kNewPin)), param.keyWriteStatus);
    const bool written = param.keyWriteStatus == "9000";
    // Compared with the flag and not just expected, so a refused command that changed the key
    // anyway fails too.
    EXPECT_EQ(card.Contents().keys.at(0x05).value == H(kNewPin), written);
    // An accepted command records exactly one write, a refused one none.
    EXPECT_EQ(card.Writes().size(), written ? 1u : 0u);
}

// A refused password gives 6300, while the key write that follows gives 6982, the same as when no
// password was sent.
INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordTest,
    ::testing::Values(PasswordCase{"RightPassword", std::string(kPassword), false,
                                   std::string(kPasswordHex), "9000", "9000"},
                      PasswordCase{"NoPassword", std::string(kPassword), false, "", "", "6982"},
                      PasswordCase{"WrongPassword", std::string(kPassword), false,
                                   "3132333435363739", "6300", "6982"},
                      PasswordCase{"NoneConfigured", std::nullopt, false, std::string(kPasswordHex),
                                   "6300", "6982"},
                      PasswordCase{"WrongPasswordFault", std::string(kPassword), true,
                                   std::string(kPasswordHex), "6300", "6982"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rights are gained twice because each half needs some to lose: first to the reset, then to a
// wrong password sent while they are held.
TEST(PasswordRightsTest, ResetOrARefusedPasswordEndsTheRights) {
    CardOs card = MakeCard(Model::kKt521);
    const std::string write = "80F401050A0577" + kNewPin;

    ASSERT_EQ(Sw(Send(card, kPresentPassword)), "9000");
    EXPECT_EQ(Sw(Send(card, write)), "9000");
    card.Reset();
    EXPECT_EQ(Sw(Send(card, write)), "6982") << "after a reset";

    ASSERT_EQ(Sw(Send(card, kPresentPassword)), "9000");
    EXPECT_EQ(Sw(Send(card, "80484D46083030303030303030")), "6300");
    EXPECT_EQ(Sw(Send(card, write)), "6982") << "after a refused password";
}

struct PasswordPlace {
    const char* name;
    // Decides which password command the card knows.
    Model model;
    // Selected before the password command.
    std::string selection;
    // The header up to the length byte; the test appends the password itself.
    std::string command;
    std::string status;
};

void PrintTo(const PasswordPlace& param, std::ostream* out) {
    *out << param.name;
}

class PasswordPlaceTest : public ::testing::TestWithParam<PasswordPlace> {};

TEST_P(PasswordPlaceTest, EachModelTakesItsPasswordCommandWhereItBelongs) {
    CardOs card = MakeCard(GetParam().model);
    if (!GetParam().selection.empty()) {
        // Fatal, since after a failed selection the password would be tried in the wrong place.
        ASSERT_EQ(Sw(Send(card, GetParam().selection)), "9000");
    }
    EXPECT_EQ(Sw(Send(card, GetParam().command + std::string(kPasswordHex))), GetParam().status);
}

// The refusals differ by cause: 6A81 for a known command in the wrong place, 6D00 for a command
// the model does not have, and 6A86 for a known command with other parameters, 4D4B where 4D4A is
// taken.
INSTANTIATE_TEST_SUITE_P(
    Places, PasswordPlaceTest,
    ::testing::Values(
        PasswordPlace{"Kt521MfPasswordInAnApplication", Model::kKt521, "00107F3AA2CD6C9123FD0E8B52",
                      "80484D4608", "9000"},
        PasswordPlace{"Kt521RsadPasswordInRsad", Model::kKt521, "00107F3AA2CD6C9123FD0E8B52",
                      "8046000008", "9000"},
        PasswordPlace{"Kt521RsadPasswordInTheMasterFile", Model::kKt521, "", "8046000008", "6A81"},
        PasswordPlace{"Kt370JqlUm262Nwrebcg", Model::kKt521, "", "80564D4A08", "6D00"},
        PasswordPlace{"Kt522MjPassword", Model::kKt522, "", "80564D4A08", "9000"},
        PasswordPlace{"Kt473UkzIt486Nkgtgxu", Model::kKt522, "", "80484D4608", "6D00"},
        PasswordPlace{"OtherParameters", Model::kKt522, "", "80564D4B08", "6A86"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tokensim::test
