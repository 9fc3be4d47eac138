#pragma once
// Texts at the Win32 boundary, Windows only. UTF-8, the program's text
// everywhere, to and from the UTF-16 that Win32's W functions take. Bytes that are no UTF-8 (or
// unpaired surrogates) become U+FFFD, as the system converts them.

#include <cstdint>
#include <string>
#include <string_view>

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// The system's text for error `code` (GetLastError) in UTF-8, without its
// line end; "Error XXXXXXXX" when the system has none.
std::string WindowsErrorText(uint32_t code);
