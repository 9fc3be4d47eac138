#pragma once
// Building blocks of the initialization scripts: constant commands and the
// application identifiers both models use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "CardBuffer.h"

namespace emis {

// A command buffer holding `head` followed by `n` bytes of `data`.
inline CardBuffer Apdu(std::initializer_list<uint8_t> head, const uint8_t* data = nullptr,
                       std::size_t n = 0) {
    CardBuffer buffer{};
    CommandBuilder command(buffer);
    for (const uint8_t byte : head) {
        command.Byte(byte);
    }
    if (n != 0) {
        command.Bytes(data, n);
    }
    return buffer;
}

template <std::size_t N>
CardBuffer Apdu(std::initializer_list<uint8_t> head, const std::array<uint8_t, N>& data) {
    return Apdu(head, data.data(), N);
}

inline const CardBuffer kSelectMasterFile = Apdu({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});

// The counters live at offset 2 of the file with short identifier 2 (P1 = 80 +
// SFI) of the current application.
inline const CardBuffer kReadCounters = Apdu({0x00, 0xB0, 0x82, 0x02, 0x04});
inline constexpr std::array<uint8_t, 5> kUpdateCountersHead{0x00, 0xD6, 0x82, 0x02, 0x04};

// How many bytes of the staged label go to the card.
inline constexpr std::size_t kLabelBytesSent = 32;

}  // namespace emis
