#pragma once
// libgcrypt, set up once for the whole process, and the plain use the records
// make of it: a SHA-256 digest.

#include <cstddef>
#include <string>
#include <string_view>

// Safe to call from any thread, any number of times.
void InitializeGcrypt();

// 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);
