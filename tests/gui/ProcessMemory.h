#pragma once
// Counting the copies of a code that this process still holds anywhere in its
// writable memory, heap and freed blocks included, the way a memory dump would
// show them. The code is given masked, so that the count adds no copy of its
// own. Linux only (/proc/self/maps and /proc/self/mem).
#include <QString>
#include <array>
#include <cstddef>

namespace processmemory {

inline constexpr char16_t kMask = 0xA5A5;

// A code of 8 characters, XORed with kMask.
class MaskedCode {
  public:
    explicit MaskedCode(const std::array<char16_t, 8>& masked) : masked(masked) {}
    // The code as a QString: the one copy the test hands out.
    QString Unmasked() const;
    // Its UTF-16 copies in this process's writable memory.
    std::size_t Utf16Copies() const;

  private:
    std::array<char16_t, 8> masked;
};

// Mask `text` at compile time: MaskCode(u"12345678").
constexpr std::array<char16_t, 8> MaskCode(const char16_t (&text)[9]) {
    std::array<char16_t, 8> masked{};
    for (std::size_t i = 0; i < masked.size(); ++i) {
        masked[i] = static_cast<char16_t>(text[i] ^ kMask);
    }
    return masked;
}

// Overwrites the characters of `text` when it is their last holder, and
// empties it.
void Wipe(QString& text);

}  // namespace processmemory
