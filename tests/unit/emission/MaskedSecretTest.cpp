// A secret held masked: neither of its two allocations holds it, each holder
// has a pad of its own, and unmasking gives it back exactly, written over
// whatever the target held. Secrets are never printed.

#include "MaskedSecret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace {

std::span<const uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(MaskedSecretTest, GivesBackTheTextAndHoldsNoPlainCopy) {
    // The shortest PIN, one of digits, one of letters (16 bytes), 16 ASCII characters.
    for (const std::string_view text : {"4", "40731986", "шифрпіню", "ABCDEFGHIJKLMNOP"}) {
        const MaskedSecret first(text);
        const MaskedSecret second(text);
        for (const MaskedSecret* holder : {&first, &second}) {
            ASSERT_EQ(holder->Size(), text.size());
            EXPECT_FALSE(std::ranges::equal(holder->MaskedBytes(), BytesOf(text)))
                << "plain text held";
            EXPECT_FALSE(std::ranges::equal(holder->PadBytes(), BytesOf(text)))
                << "plain text held";
            // Over a longer text, a shorter one and nothing.
            for (std::string target : {std::string(40, 'x'), std::string("y"), std::string()}) {
                holder->UnmaskInto(target);
                EXPECT_TRUE(target == text) << "the text differs";
            }
        }
        EXPECT_FALSE(std::ranges::equal(first.PadBytes(), second.PadBytes()))
            << "the same pad twice";
    }
}

TEST(MaskedSecretTest, GivesBackBytesOnlyIntoTheirSize) {
    const std::array<uint8_t, 16> key{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                      0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    const MaskedSecret masked{std::span<const uint8_t>(key)};
    EXPECT_FALSE(std::ranges::equal(masked.MaskedBytes(), key)) << "plain key held";
    std::array<uint8_t, 16> unmasked{};
    masked.UnmaskInto(unmasked);
    EXPECT_TRUE(unmasked == key) << "the key differs";
    std::array<uint8_t, 8> small{};
    EXPECT_THROW(masked.UnmaskInto(small), std::invalid_argument);
}

}  // namespace
