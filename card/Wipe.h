#pragma once
// Wiping of secrets (PINs, codes, keys). explicit_bzero, and SecureZeroMemory
// on Windows, which has no explicit_bzero, are stores the compiler may not
// remove, even when the buffer is never read again.

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

inline void SecureWipe(void* data, std::size_t size) {
    if (data != nullptr && size != 0) {
#ifdef _WIN32
        SecureZeroMemory(data, size);
#else
        explicit_bzero(data, size);
#endif
    }
}

template <typename T, std::size_t N>
void SecureWipe(std::array<T, N>& buffer) {
    SecureWipe(buffer.data(), sizeof(T) * N);
}

// The whole buffer, not only the characters in use: a string that was
// shortened, or moved from, keeps older characters beyond its size.
inline void SecureWipe(std::string& text) {
    SecureWipe(text.data(), text.capacity());
    text.clear();
}
