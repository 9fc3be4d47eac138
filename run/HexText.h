#pragma once
// Bytes as hex text and back: digests and serial numbers in records, masters,
// serial numbers and lists as given.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class HexCase { Lower, Upper };

// Two digits a byte.
std::string HexText(const uint8_t* data, std::size_t size, HexCase letters);

// Exactly 2 * out.size() hex digits, either case, into `out`. Anything else
// gives false, `out` then holding part of what was read: a caller decoding a
// secret wipes it.
bool DecodeHex(std::string_view text, std::span<uint8_t> out);
