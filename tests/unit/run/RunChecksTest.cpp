// The checks every front end applies before a card is touched: their order,
// which of them the window's Ctrl may skip, and their texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RunChecks.h"

namespace {

// A request's entries; by default valid ones. A null unblock code is none.
struct Entries {
    const char* reader = "Reader 0";
    const char* pin = "Pin1234";
    // Eight characters, the most the checks accept, with a space inside: only a space at either
    // end is refused.
    const char* unblockCode = "Puk 5678";
    std::string label = "Token";
};

// Turns a row's entries into a request. The reader and the PIN must not be null, since a
// std::string cannot be built from a null pointer.
RunRequest RequestOf(const Entries& entries) {
    RunRequest request;
    request.reader = std::string(entries.reader);
    request.pin = std::string(entries.pin);
    // Null leaves the optional unset, which the checks take as no code at all; an empty string
    // here would be a code of length 0 instead.
    if (entries.unblockCode != nullptr) {
        request.unblockCode = std::string(entries.unblockCode);
    }
    request.label = entries.label;
    return request;
}

const char kShortPin[] = "Довжина ПІН-кода не може бути менше 4 символів";
const char kWellKnown[] = "Введений ПІН-код є загальновідомим і має бути змінений";
// The table expects this text for a PIN of nine characters, with Ctrl held or not, although its
// words speak of a PIN not given.
const char kPinMissing[] = "Значення ПІН-кода повинно бути вказане";
const char kShortCode[] = "Довжина Кода розблокування не може бути менше 4 символів";
const char kLongCode[] = "Довжина Кода розблокування не може бути більше 8 символів";
// The range fits a length counted in UTF-8 bytes: 32 Latin letters of one byte or 16 Cyrillic
// letters of two. The table tries 33 Latin letters.
const char kLongLabel[] =
    "Назва занадто довга, максимальна довжина від 16 до 32 символів в залежності від мови, яка "
    "використовується";
const char kPinChars[] =
    "ПІН-код може містити лише латинські літери, цифри, пробіл та інші символи англійської "
    "розкладки клавіатури";
// Expected for a tab inside the code as well: control characters are outside the permitted set,
// the plain space is within it.
const char kCodeChars[] =
    "Код розблокування може містити лише латинські літери, цифри, пробіл та інші символи "
    "англійської розкладки клавіатури";
const char kPinSpaces[] = "ПІН-код не може починатися або закінчуватися пробілом";
const char kCodeSpaces[] = "Код розблокування не може починатися або закінчуватися пробілом";
const char kLabelHidden[] = "Назва не може містити керівних або невидимих символів";

// One row: the entries, the strict verdict and the verdict with Ctrl held. The two fields differ
// where skipping one check lets a later one fail: PIN 123 with a nine-character unblock code gives
// Pin strictly and UnblockCode relaxed.
struct CheckCase {
    const char* name;
    Entries entries;
    std::optional<RequestField> field;  // nullopt: the request passes
    // Compared for the strict call only, and only when it reports a problem; passing rows leave it
    // empty.
    const char* text;
    // With Ctrl held (every skippable check skipped).
    std::optional<RequestField> relaxedField;
};

class RunChecksTest : public testing::TestWithParam<CheckCase> {};

TEST_P(RunChecksTest, FirstFailingCheckNamesItsFieldAndText) {
    const CheckCase& c = GetParam();
    const RunRequest request = RequestOf(c.entries);
    const std::optional<RequestProblem> strict = CheckRequest(request);
    // Ends the row on a mismatch, so that *c.field below is read only when it holds a value.
    ASSERT_EQ(strict.has_value(), c.field.has_value());
    if (strict) {
        EXPECT_EQ(strict->field, *c.field);
        EXPECT_EQ(strict->text, c.text);
    }
    // Answering yes each time skips the short-PIN, well-known-PIN and short-code checks, while the
    // others still apply. So PIN 123 passes here, but three Cyrillic letters still fail on Pin:
    // with the length check skipped, the check of permitted characters refuses them.
    const std::optional<RequestProblem> relaxed = CheckRequest(request, [] { return true; });
    EXPECT_EQ(relaxed ? std::optional(relaxed->field) : std::nullopt, c.relaxedField);
}

using F = RequestField;

// Rows with a single fault tie a check to its text; rows with two faults fix which check comes
// first. The unblock code " 12345678" has nine characters and a leading space, and must be
// reported as too long, not for its space. A check moved in CheckRequest therefore shows up here
// as another field or text.
INSTANTIATE_TEST_SUITE_P(
    Table, RunChecksTest,
    testing::Values(
        CheckCase{"Valid", {}, std::nullopt, "", std::nullopt},
        CheckCase{"NoReader", {.reader = ""}, F::Reader, "Не вказано ім'я пристрою.", F::Reader},
        CheckCase{"ShortPin", {.pin = "123"}, F::Pin, kShortPin, std::nullopt},
        // Counted as the window's field counts: three Cyrillic letters are 3.
        CheckCase{"ShortCyrillicPin", {.pin = "абв"}, F::Pin, kShortPin, F::Pin},
        CheckCase{"WellKnownPin", {.pin = "40719253"}, F::Pin, kWellKnown, std::nullopt},
        CheckCase{"PinOfNine", {.pin = "123456789"}, F::Pin, kPinMissing, F::Pin},
        CheckCase{
            "ShortUnblockCode", {.unblockCode = "12"}, F::UnblockCode, kShortCode, std::nullopt},
        CheckCase{
            "NoUnblockCodeIsNotShort", {.unblockCode = nullptr}, std::nullopt, "", std::nullopt},
        // The short PIN is reported before the short unblock code.
        CheckCase{"ShortPinAndShortUnblockCode",
                  {.pin = "1", .unblockCode = "2"},
                  F::Pin,
                  kShortPin,
                  std::nullopt},
        CheckCase{"PinOfNineBeforeShortUnblockCode",
                  {.pin = "123456789", .unblockCode = "2"},
                  F::Pin,
                  kPinMissing,
                  F::Pin},
        // The card holds 8 characters of a code: a longer one is refused, not cut.
        CheckCase{"UnblockCodeOfNine",
                  {.unblockCode = "Puk 56789"},
                  F::UnblockCode,
                  kLongCode,
                  F::UnblockCode},
        CheckCase{"CyrillicUnblockCodeOfNineBeforeItsCharacters",
                  {.unblockCode = "абвгдежзи"},
                  F::UnblockCode,
                  kLongCode,
                  F::UnblockCode},
        // The order of the checks: each PIN check before any unblock-code
        // check, the code's length before the label.
        CheckCase{"ShortPinBeforeLongUnblockCode",
                  {.pin = "123", .unblockCode = "123456789"},
                  F::Pin,
                  kShortPin,
                  F::UnblockCode},
        CheckCase{"WellKnownPinBeforeLongUnblockCode",
                  {.pin = "40719253", .unblockCode = "123456789"},
                  F::Pin,
                  kWellKnown,
                  F::UnblockCode},
        CheckCase{"PinOfNineBeforeLongUnblockCode",
                  {.pin = "123456789", .unblockCode = "123456789"},
                  F::Pin,
                  kPinMissing,
                  F::Pin},
        CheckCase{"LongUnblockCodeBeforeLongLabel",
                  {.unblockCode = "123456789", .label = std::string(33, 'L')},
                  F::UnblockCode,
                  kLongCode,
                  F::UnblockCode},
        CheckCase{"LongUnblockCodeBeforeItsSpaces",
                  {.unblockCode = " 12345678"},
                  F::UnblockCode,
                  kLongCode,
                  F::UnblockCode},
        // The window lets the label be empty.
        CheckCase{"EmptyLabel", {.label = ""}, std::nullopt, "", std::nullopt},
        CheckCase{
            "LabelOf33Bytes", {.label = std::string(33, 'L')}, F::Label, kLongLabel, F::Label},
        CheckCase{"ShortUnblockCodeBeforeLongLabel",
                  {.unblockCode = "2", .label = std::string(33, 'L')},
                  F::UnblockCode,
                  kShortCode,
                  F::Label},
        CheckCase{"PinWithALetterBeyondAscii", {.pin = "Pin1234é"}, F::Pin, kPinChars, F::Pin},
        CheckCase{"UnblockCodeWithATab",
                  {.unblockCode = "Puk\t5678"},
                  F::UnblockCode,
                  kCodeChars,
                  F::UnblockCode},
        CheckCase{"PinEndingInASpace", {.pin = "Pin1234 "}, F::Pin, kPinSpaces, F::Pin},
        CheckCase{"UnblockCodeBeginningWithASpace",
                  {.unblockCode = " Puk5678"},
                  F::UnblockCode,
                  kCodeSpaces,
                  F::UnblockCode},
        CheckCase{
            "LabelWithAZeroWidthSpace", {.label = "AB\u200BCD"}, F::Label, kLabelHidden, F::Label}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// The window reads Ctrl anew before each check it may skip: released between
// the short-PIN check and the well-known-PIN check, the second applies.
TEST(RunChecks, RelaxationIsAskedBeforeEachSkippableCheck) {
    // Eight characters, so the PIN is not short; the question is still put before the short-PIN
    // check, and uses up the first answer.
    const RunRequest request = RequestOf({.pin = "40719253"});
    std::vector<bool> answers = {true, false};
    std::size_t asked = 0;
    const std::optional<RequestProblem> problem = CheckRequest(request, [&] {
        // Past the end of the list the answer is no, so a surplus question reads nothing out of
        // range and shows only in the count.
        const bool held = asked < answers.size() && answers[asked];
        ++asked;
        return held;
    });
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->text, kWellKnown);
    // The well-known-PIN problem ends the checks, so the question before the short-code check is
    // not reached.
    EXPECT_EQ(asked, 2u);
}

TEST(RunChecks, Utf16LengthCountsAsTheWindowsFields) {
    EXPECT_EQ(Utf16Length(""), 0u);
    EXPECT_EQ(Utf16Length("Pin1"), 4u);
    // Six bytes of UTF-8, but three UTF-16 units.
    EXPECT_EQ(Utf16Length("абв"), 3u);
    // One character above U+FFFF takes a surrogate pair, hence 2.
    EXPECT_EQ(Utf16Length("\U0001F600"), 2u);
    // E2 announces a sequence of three bytes and only two are there; each counts as one unit.
    EXPECT_EQ(Utf16Length("\xE2\x82"), 2u) << "a broken sequence counts per byte";
}

}  // namespace
