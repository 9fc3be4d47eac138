#pragma once
// libgcrypt, set up once for the whole process, and the two plain uses the
// records make of it: a SHA-256 digest and random identifiers.

#include <cstddef>
#include <string>
#include <string_view>

// Safe to call from any thread, any number of times.
void InitializeGcrypt();

// 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

// `bytes` random bytes (libgcrypt's strong level), two lower-case hex digits
// each.
std::string RandomHex(std::size_t bytes);
