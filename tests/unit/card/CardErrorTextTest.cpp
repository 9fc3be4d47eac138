// Error texts of TVeltraCard (ErrorStr after SetCardError), the line-break rule
// for system texts, and the exception classes.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "CardProbe.h"
#include "PlatformText.h"

namespace {

using namespace cardtest;

// Checks how a TVeltraCard turns a stored pair of error code and card status into text, without
// connecting or sending a command. Each table row goes through SetCardError on a fresh card and is
// read back through ErrorCode, CardStatus and ErrorStr, so no row depends on another. The plain
// tests behind the table cover a new object, the line-break rule and the exception hierarchy.
struct TextCase {
    const char* name;
    uint32_t status;
    uint32_t code;
    bool sw1Is90;  // what SetCardError answers
    std::string text;
};

class ErrorStrTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorStrTest, GivesTheTextOfCodeAndStatus) {
    const TextCase& c = GetParam();
    FakePCSC fake;
    TVeltraCard card(fake);

    // The answer follows the status and not the code: 0x9012 gives true even with kErrCardStatus,
    // and 0x6983 gives false even with code 0.
    EXPECT_EQ(card.SetCardError(c.status, c.code), c.sw1Is90);
    EXPECT_EQ(card.ErrorCode(), c.code);
    EXPECT_EQ(card.CardStatus(), c.status);
    EXPECT_EQ(card.ErrorStr(), c.text);
    EXPECT_TRUE(fake.Calls(PcscCall::Transmit).empty()) << "nothing is sent";
}

// Without the cast, a code with the top bit set would be negative where LONG has 32 bits and could
// not brace-initialise the unsigned code field.
constexpr auto kRemoved = static_cast<uint32_t>(SCARD_W_REMOVED_CARD);
constexpr auto kReset = static_cast<uint32_t>(SCARD_W_RESET_CARD);

// The attempts left are the low four bits of a 63Cx status, printed in decimal: 0x63CA gives 10,
// 0x63CF gives 15. 0x63B2 is no such status and gets the general text with four hexadecimal
// digits. The status shapes the text only together with kErrCardStatus; with code 5 the status
// 0x9012 is left out.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorStrTest,
    ::testing::Values(
        TextCase{"Success", 0x9000, 0, true, "Ok"},
        TextCase{"SuccessWhateverTheStatus", 0x6983, 0, false, "Ok"},
        TextCase{"Blocked", 0x6983, kErrCardStatus, false, "Card blocked"},
        TextCase{"NoTriesLeft", 0x63C0, kErrCardStatus, false,
                 "Invalid password. Attempts left - 0"},
        TextCase{"ThreeTriesLeft", 0x63C3, kErrCardStatus, false,
                 "Invalid password. Attempts left - 3"},
        TextCase{"TenTriesLeft", 0x63CA, kErrCardStatus, false,
                 "Invalid password. Attempts left - 10"},
        TextCase{"FourteenTriesLeft", 0x63CE, kErrCardStatus, false,
                 "Invalid password. Attempts left - 14"},
        TextCase{"FifteenTriesLeft", 0x63CF, kErrCardStatus, false,
                 "Invalid password. Attempts left - 15"},
        TextCase{"NotATryCounter", 0x63B2, kErrCardStatus, false, "Card Error 63B2"},
        TextCase{"OtherStatusUppercase", 0x6A8B, kErrCardStatus, false, "Card Error 6A8B"},
        TextCase{"StatusWithLeadingZero", 0x0A82, kErrCardStatus, false, "Card Error 0A82"},
        TextCase{"CardStatusCodeWith90", 0x9012, kErrCardStatus, true, "Card Error 9012"},
        TextCase{"ShortAnswerHasNoSystemText", kNoCardStatus, kErrShortAnswer, false,
                 "Error 60000002"},
        TextCase{"InvalidParameter", 0, kErrInvalidParameter, false,
                 PlatformText(kErrInvalidParameter, "Invalid argument")},
        TextCase{"PcscRemoved", kNoCardStatus, kRemoved, false,
                 PlatformText(kRemoved, "Card was removed.")},
        TextCase{"PcscReset", kNoCardStatus, kReset, false,
                 PlatformText(kReset, "Card was reset.")},
        TextCase{"PcscCodeWithoutText", 0, 0x80100099, false, "Error 80100099"},
        TextCase{"SystemCodeWithoutText", 0x9012, 5, true, PlatformText(5, "Error 00000005")},
        TextCase{"HighCode", 0, 0xFFFFFFFF, false, "Error FFFFFFFF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorStr, NewObjectSaysOk) {
    FakePCSC fake;
    TVeltraCard card(fake);
    EXPECT_EQ(card.ErrorStr(), "Ok");
}

TEST(WithoutTrailingLineBreak, RemovesOneLineFeedThenOneCarriageReturn) {
    // The order of the two steps shows in the mixed rows: a text ending in \n\r loses only the \r,
    // because no line feed was last when the first step ran.
    const std::pair<std::string, std::string> cases[] = {
        {"Text\r\n", "Text"},   {"Text\n", "Text"},
        {"Text\r", "Text"},     {"Text\n\n", "Text\n"},
        {"Text\n\r", "Text\n"}, {"Text\r\n\r\n", "Text\r\n"},
        {"\r\n", ""},           {"", ""},
        {"Text", "Text"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(WithoutTrailingLineBreak(text), expected);
    }
}

TEST(CardExceptions, CardErrorIsAnInputOutputErrorWithNumberZero) {
    static_assert(std::is_base_of_v<EInOutError, ECardError>);
    static_assert(std::is_base_of_v<Exception, EInOutError>);
    static_assert(std::is_base_of_v<std::exception, Exception>);
    static_assert(std::is_base_of_v<Exception, EAbstractError>);
    // A handler for EInOutError must let an EAbstractError pass, while one for Exception catches
    // both.
    static_assert(!std::is_base_of_v<EInOutError, EAbstractError>);

    const ECardError error("Card Error 6A82");
    EXPECT_STREQ(error.what(), "Card Error 6A82");
    EXPECT_EQ(error.Message(), "Card Error 6A82");
    EXPECT_EQ(error.ErrorCode(), 0);
}

}  // namespace
