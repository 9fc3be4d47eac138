#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Bytes.h"

namespace tokensim {

// vpcd frames: a 2-byte big-endian length, then that many payload bytes.
inline constexpr std::size_t kMaxFramePayload = 0xFFFF;

// Reassembles frames from a byte stream that arrives in arbitrary pieces.
class FrameDecoder {
  public:
    // Consumes all of `data`; every frame it completes is appended to `frames`.
    void Feed(std::span<const std::uint8_t> data, std::vector<Bytes>& frames);

    // True between frames, false while a frame is half received.
    bool AtFrameBoundary() const { return headerFill_ == 0 && !inPayload_; }

  private:
    std::array<std::uint8_t, 2> header_{};
    std::size_t headerFill_ = 0;
    bool inPayload_ = false;
    std::size_t payloadSize_ = 0;
    Bytes payload_;
};

// Throws std::length_error for a payload longer than kMaxFramePayload.
Bytes EncodeFrame(std::span<const std::uint8_t> payload);

}  // namespace tokensim
