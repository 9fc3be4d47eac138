#pragma once
// The random 8-digit unblock code proposed to the operator.

#include <cstdint>
#include <functional>
#include <string>

// Uniformly distributed 32-bit words.
using RandomWords = std::function<uint32_t()>;

// 8 decimal digits, leading zeros kept, every value from 00000000 to 99999999
// equally likely. Words at or above the largest multiple of 10^8 that fits in
// 32 bits are drawn again, so that the remainder carries no bias. The code is
// written into `code` in place, what it held wiped first: a code returned and
// then moved into its place would leave its digits in the moved-from string's
// own buffer. The words drawn are wiped too.
void GenerateUnblockCodeInto(std::string& code, const RandomWords& words);
// The same, drawn from the operating system's random source: a code must not
// be reconstructable from the time it was made. Raises SystemRandomError when
// the source fails.
void GenerateUnblockCodeInto(std::string& code);

// A new string holding the code, for a string made from it directly.
std::string GenerateUnblockCode(const RandomWords& words);
std::string GenerateUnblockCode();
