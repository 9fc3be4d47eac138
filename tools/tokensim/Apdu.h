#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Bytes.h"

namespace tokensim {

// Status words the card answers with.
namespace sw {
inline constexpr std::uint16_t kOk = 0x9000;
inline constexpr std::uint16_t kEndOfFile = 0x6282;
inline constexpr std::uint16_t kVerificationFailed = 0x6300;
// 63 Cx: verification failed, x tries left.
inline constexpr std::uint16_t kTriesLeftBase = 0x63C0;
inline constexpr std::uint16_t kWrongLength = 0x6700;
inline constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
inline constexpr std::uint16_t kBlocked = 0x6983;
inline constexpr std::uint16_t kNotAllowed = 0x6986;
inline constexpr std::uint16_t kWrongData = 0x6A80;
inline constexpr std::uint16_t kFunctionNotSupported = 0x6A81;
inline constexpr std::uint16_t kNotFound = 0x6A82;
inline constexpr std::uint16_t kWrongP1P2 = 0x6A86;
inline constexpr std::uint16_t kKeyNotFound = 0x6A88;
inline constexpr std::uint16_t kOffsetOutside = 0x6B00;
// 6C xx: wrong Le, xx is the right one.
inline constexpr std::uint16_t kWrongLeBase = 0x6C00;
inline constexpr std::uint16_t kUnknownInstruction = 0x6D00;
inline constexpr std::uint16_t kUnknownClass = 0x6E00;
}  // namespace sw

// A command APDU in the short form of ISO/IEC 7816-4.
struct CommandApdu {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    // Present for cases 3 and 4; never empty then.
    std::optional<std::span<const std::uint8_t>> data;
    // Present for cases 2 and 4: 1 to 256 (a byte 00 asks for 256).
    std::optional<std::size_t> le;

    std::uint16_t P1P2() const { return static_cast<std::uint16_t>(p1 << 8 | p2); }
    std::size_t Lc() const { return data ? data->size() : 0; }
};

// Nothing for a command whose length bytes disagree with its size, for fewer than 4 bytes
// and for the extended form, which this card does not speak. The spans point into `command`.
std::optional<CommandApdu> ParseCommandApdu(std::span<const std::uint8_t> command);

// Response APDU: the data, then the status word.
Bytes Response(std::uint16_t statusWord);
Bytes Response(std::span<const std::uint8_t> data, std::uint16_t statusWord);

}  // namespace tokensim
