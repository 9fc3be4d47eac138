#pragma once
// Bytes from their hex text, as masters, serial numbers and lists give them.

#include <cstdint>
#include <span>
#include <string_view>

// Exactly 2 * out.size() hex digits, either case, into `out`. Anything else
// gives false, `out` then holding part of what was read: a caller decoding a
// secret wipes it.
bool DecodeHex(std::string_view text, std::span<uint8_t> out);
