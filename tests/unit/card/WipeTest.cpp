// A string's wipe reaches its whole buffer: one that was shortened, or moved
// from, still holds older characters beyond its size.
#include "Wipe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WipeTest, StringWipeReachesTheCharactersBeyondItsSize) {
    // In the string object itself, and on the heap.
    for (const std::size_t length : {8u, 40u}) {
        SCOPED_TRACE(length);
        std::string text(length, '7');
        const char* buffer = text.data();
        text.resize(2);
        SecureWipe(text);
        EXPECT_TRUE(text.empty());
        ASSERT_EQ(text.data(), buffer) << "the buffer moved";
        for (std::size_t i = 0; i < length; ++i) {
            EXPECT_EQ(buffer[i], '\0') << "at " << i;
        }
    }
}

}  // namespace
