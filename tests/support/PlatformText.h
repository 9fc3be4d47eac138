#pragma once
// What ErrorStr shows for a system or PC/SC code, for tests that expect it.

#include <cstdint>
#include <string>

// `text` (pcsc-lite's or the C library's wording) where those give the texts.
// On Windows the system's message table gives them, in a wording that depends
// on the Windows version and language (and Wine has none for PC/SC codes), so
// there the text is read from the system, without its line break, or
// "Error XXXXXXXX" when it has none.
std::string PlatformText(uint32_t code, const char* text);
