// A request held for many runs: its public part carries no secret, and a run's
// copy gets back every one of them, the run's own fields kept. Secrets are
// compared without printing them.
#include "MaskedRunRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

const CrKey kKey{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

TEST(MaskedRunRequestTest, HoldsNoSecretInPlainAndStagesEachIntoARunsCopy) {
    for (const bool withKey : {false, true}) {
        SCOPED_TRACE(withKey ? "administrative key" : "unblock code");
        RunRequest request;
        request.reader = "Reader";
        request.pin = "шифрпіню";
        if (withKey) {
            request.adminKey = kKey;
        } else {
            request.unblockCode = "59260417";
        }
        request.pinTries = 9;
        request.label = "Label";
        const MaskedRunRequest masked(request);

        const RunRequest& open = masked.Public();
        EXPECT_TRUE(open.pin.empty());
        EXPECT_FALSE(open.unblockCode.has_value());
        EXPECT_FALSE(open.adminKey.has_value());
        EXPECT_EQ(open.pinTries, 9);
        EXPECT_EQ(open.label, "Label");
        EXPECT_FALSE(
            std::ranges::equal(masked.Pin().MaskedBytes(), std::string_view(request.pin),
                               [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
            << "plain PIN held";

        // A run's copy: its reader and a PIN of its own are replaced or kept.
        RunRequest staged = open;
        staged.reader = "Other reader";
        staged.pin = std::string(40, 'x');
        masked.UnmaskInto(staged);
        EXPECT_EQ(staged.reader, "Other reader");
        EXPECT_TRUE(staged.pin == request.pin) << "the PIN differs";
        EXPECT_TRUE(staged.unblockCode == request.unblockCode) << "the code differs";
        EXPECT_TRUE(staged.adminKey == request.adminKey) << "the key differs";
        EXPECT_EQ(staged.label, "Label");
    }
}

}  // namespace
