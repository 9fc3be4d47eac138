#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tokensim {

// Upper-case hex digits, no separators: "3F00".
std::string Hex(std::span<const std::uint8_t> bytes);
std::string Hex(std::uint8_t byte);
std::string Hex(std::uint16_t word);

}  // namespace tokensim
