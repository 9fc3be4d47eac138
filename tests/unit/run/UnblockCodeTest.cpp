#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifdef KTINIT_FRESH_STACK
#include "FreshStack.h"
#endif

#include "UnblockCode.h"

namespace {

bool IsEightDigits(const std::string& code) {
    return code.size() == 8 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Hands out `words` in order and counts the draws; a draw past the end fails.
RandomWords Scripted(const std::vector<uint32_t>& words, std::size_t& drawn) {
    drawn = 0;
    return [&words, &drawn]() -> uint32_t {
        if (drawn >= words.size()) {
            ADD_FAILURE() << "drew more words than scripted";
            return 0;
        }
        return words[drawn++];
    };
}

// Codes are compared without printing them, as a generated code is never shown.
TEST(UnblockCodeTest, EachWordBelowTheLastWholeRangeGivesItsRemainderWithLeadingZeros) {
    struct {
        uint32_t word;
        const char* code;
    } const cases[] = {
        {0u, "00000000"},          {7u, "00000007"},         {1234567u, "01234567"},
        {99999999u, "99999999"},   {100000000u, "00000000"}, {123456789u, "23456789"},
        {4199999999u, "99999999"},  // the last word kept: 42 whole ranges of 10^8
    };
    for (const auto& c : cases) {
        const std::vector<uint32_t> words = {c.word};
        std::size_t drawn = 0;
        const std::string code = GenerateUnblockCode(Scripted(words, drawn));
        EXPECT_TRUE(code == c.code) << "word " << c.word;
        EXPECT_EQ(drawn, 1u) << "word " << c.word;
    }
}

TEST(UnblockCodeTest, WordsBeyondTheLastWholeRangeAreDrawnAgain) {
    // Taking these modulo 10^8 would favour the codes below 94967296.
    const std::vector<uint32_t> words = {4200000000u, 4294967295u, 4250000031u, 31u};
    std::size_t drawn = 0;
    const std::string code = GenerateUnblockCode(Scripted(words, drawn));
    EXPECT_TRUE(code == "00000031");
    EXPECT_EQ(drawn, 4u);
}

#ifdef KTINIT_FRESH_STACK
// A code drawn into its place leaves no copy on the way: neither its digits
// (a string moved from keeps them in its own buffer) nor the words drawn.
TEST(UnblockCodeTest, DrawnIntoItsPlaceLeavesNoCopyOnTheStack) {
    const std::vector<uint32_t> words = {4250000031u, 2357913579u};
    std::size_t drawn = 0;
    const RandomWords source = Scripted(words, drawn);
    std::optional<std::string> code;

    const std::vector<uint8_t> stack =
        freshstack::StackAfter([&] { GenerateUnblockCodeInto(code.emplace(), source); });

    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(*code == "57913579");
    // All but the first digit: what a moved-from string keeps.
    const std::string_view digits = std::string_view(*code).substr(1);
    EXPECT_FALSE(freshstack::Holds(
        stack, std::span(reinterpret_cast<const uint8_t*>(digits.data()), digits.size())))
        << "the code's digits are left";
    for (const uint32_t word : words) {
        std::array<uint8_t, sizeof word> bytes{};
        std::memcpy(bytes.data(), &word, sizeof word);
        EXPECT_FALSE(freshstack::Holds(stack, bytes)) << "a word drawn is left";
    }
}
#endif

TEST(UnblockCodeTest, SystemSourceSpreadsCodesEvenlyOverTheWholeRange) {
    // Ten slices of 10^7 codes, told apart by the first digit, each expected
    // 2000 times with a spread of about 42: a bound of 300 fails a uniform
    // source about once in 10^10 runs, while a sum of two uniform draws (as a
    // counter plus a seeded draw gives) leaves the first slice near 460.
    constexpr int kDraws = 20000;
    constexpr int kExpected = kDraws / 10;
    constexpr int kBound = 300;
    std::array<int, 10> slices{};
    for (int draw = 0; draw < kDraws; ++draw) {
        const std::string code = GenerateUnblockCode();
        ASSERT_TRUE(IsEightDigits(code));
        ++slices[static_cast<std::size_t>(code[0] - '0')];
    }
    for (std::size_t digit = 0; digit < slices.size(); ++digit) {
        EXPECT_TRUE(slices[digit] > kExpected - kBound && slices[digit] < kExpected + kBound)
            << "codes beginning with " << digit << ": " << slices[digit];
    }
}

}  // namespace
