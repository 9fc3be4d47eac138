#pragma once
// Bytes as hex text, two digits a byte.

#include <cstddef>
#include <cstdint>
#include <string>

enum class HexCase { Lower, Upper };

std::string HexText(const uint8_t* data, std::size_t size, HexCase letters);
