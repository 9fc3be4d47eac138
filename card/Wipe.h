#pragma once
// Wiping of secrets (PINs, codes, keys). explicit_bzero is a store the compiler
// may not remove, even when the buffer is never read again.

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

inline void SecureWipe(void* data, std::size_t size) {
    if (data != nullptr && size != 0) {
        explicit_bzero(data, size);
    }
}

template <typename T, std::size_t N>
void SecureWipe(std::array<T, N>& buffer) {
    SecureWipe(buffer.data(), sizeof(T) * N);
}

inline void SecureWipe(std::string& text) {
    SecureWipe(text.data(), text.size());
    text.clear();
}
