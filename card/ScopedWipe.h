#pragma once
// Wipes a memory range when the scope ends, however it ends: a normal return or
// an exception. Used for buffers that carried a PIN, unblock code or key.

#include <cstddef>

#include "Wipe.h"

class ScopedWipe {
  public:
    ScopedWipe(void* data, std::size_t size) : data_(data), size_(size) {}
    ~ScopedWipe() { SecureWipe(data_, size_); }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

  private:
    void* data_;
    std::size_t size_;
};
