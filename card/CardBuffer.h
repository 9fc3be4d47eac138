#pragma once
// The length-prefixed buffers that carry one command to the card and its answer
// back. A command buffer holds the count n at position 0 and the command bytes
// (CLA INS P1 P2, then Lc and data and/or Le) at positions 1 to n. After an
// exchange the same layout holds the answer: position 0 the number of data
// bytes, the data from position 1, SW1 SW2 right behind them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

using CardBuffer = std::array<uint8_t, 256>;

// Largest number of command bytes a buffer holds behind its count byte.
inline constexpr std::size_t kMaxCommandBytes = 255;

// Appends command bytes to a buffer, keeping its count byte up to date. A
// command that would not fit is a fault of the caller, never truncated.
class CommandBuilder {
  public:
    explicit CommandBuilder(CardBuffer& buffer) : buffer_(buffer) { buffer_[0] = 0; }

    CommandBuilder& Byte(uint8_t value) {
        Reserve(1);
        buffer_[1 + buffer_[0]] = value;
        ++buffer_[0];
        return *this;
    }

    CommandBuilder& Bytes(const uint8_t* data, std::size_t n) {
        Reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            buffer_[1 + buffer_[0] + i] = data[i];
        }
        buffer_[0] = static_cast<uint8_t>(buffer_[0] + n);
        return *this;
    }

    CommandBuilder& Fill(uint8_t value, std::size_t n) {
        Reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            buffer_[1 + buffer_[0] + i] = value;
        }
        buffer_[0] = static_cast<uint8_t>(buffer_[0] + n);
        return *this;
    }

  private:
    void Reserve(std::size_t n) const {
        if (n > kMaxCommandBytes - buffer_[0]) {
            throw std::length_error("command does not fit its buffer");
        }
    }

    CardBuffer& buffer_;
};
