#pragma once
// The operating system's random source, the one way the program draws
// anything secret: getrandom on Linux, getentropy on macOS and the BSDs,
// BCryptGenRandom on Windows.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

class SystemRandomError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Fills `size` bytes at `data`; raises SystemRandomError when the source fails.
void FillFromSystemRandom(void* data, std::size_t size);

// One uniformly distributed 32-bit word.
uint32_t SystemRandomWord();
