// The copy of a code field's text that the run stages: the card layer's UTF-8
// bytes, gone from its storage once it is destroyed. Codes are compared, never
// printed.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "StagedText.h"

namespace {

using Storage = std::array<std::byte, sizeof(StagedText)>;

// Whether `storage` holds `text`. Read through volatile: after the destruction
// the compiler would take the bytes for indeterminate.
bool Holds(const Storage& storage, const std::string& text) {
    Storage bytes{};
    const volatile std::byte* source = storage.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = source[i];
    }
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                       [](std::byte b, char c) { return b == static_cast<std::byte>(c); }) !=
           bytes.end();
}

TEST(StagedTextTest, HoldsTheUtf8BytesAndWipesThemWhenItGoes) {
    // Short enough for the string to keep it in its own storage, where it can
    // still be looked at after the destruction.
    const std::string code = "P@ss w~!";
    alignas(StagedText) Storage storage{};
    StagedText* staged = std::construct_at(reinterpret_cast<StagedText*>(storage.data()),
                                           QString::fromStdString(code));
    EXPECT_TRUE(staged->get() == code) << "the staged bytes differ";
    ASSERT_TRUE(Holds(storage, code)) << "the text is kept elsewhere: this test sees nothing";

    std::destroy_at(staged);

    EXPECT_FALSE(Holds(storage, code)) << "the staged text survived";
}

}  // namespace
